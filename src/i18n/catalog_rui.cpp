// The console shell, the sign-in page and the runner overview: heading,
// state, cards and job tables. Job statuses are looked up as "rui.job." +
// the job's final status.

#include "i18n/catalog_families.h"

namespace vantrel::i18n {
namespace {

// Fixed texts, every entry's but those marked as this program's own: do
// not reword.
constexpr Entry kRui[] = {
    // key, en, nl, de, fr

    // Shell and sign-in.
    {"rui.brand", "Vantrel runner", "Vantrel-runner", "Vantrel-Runner", "Runner Vantrel"},
    {"rui.nav.overview", "Overview", "Overzicht", "Übersicht", "Vue d’ensemble"},
    {"rui.nav.docs", "Docs", "Documentatie", "Doku", "Documentation"},
    {"rui.nav.logout", "Sign out", "Uitloggen", "Abmelden", "Se déconnecter"},
    {"rui.login", "Sign in to the runner", "Inloggen op de runner", "Beim Runner anmelden",
     "Se connecter au runner"},
    {"rui.loginLead", "Use the admin token of this machine. Show it on the machine itself with:",
     "Gebruik het beheertoken van deze machine. Je toont het op de machine zelf met:",
     "Verwende das Admin-Token dieses Rechners. Auf dem Rechner selbst zeigst du es an mit:",
     "Utilise le jeton d’administration de cette machine. Affiche-le sur la machine elle-même "
     "avec :"},
    {"rui.loginBad", "That token is not correct.", "Dat token klopt niet.", "Dieses Token ist nicht korrekt.",
     "Ce jeton n’est pas correct."},
    {"rui.token", "Admin token", "Beheertoken", "Admin-Token", "Jeton d’administration"},
    {"rui.loginBtn", "Sign in", "Inloggen", "Anmelden", "Se connecter"},

    // Overview heading and state.
    {"rui.title", "Runner", "Runner", "Runner", "Runner"},
    {"rui.lead",
     "Manage this vantrel-runner: capacity, limits per job, image presets, pause and the jobs it "
     "is running.",
     "Beheer deze vantrel-runner: capaciteit, limieten per job, image-presets, pauze en de jobs "
     "die hij uitvoert.",
     "Verwalte diesen vantrel-runner: Kapazität, Limits pro Job, Image-Presets, Pause und die "
     "Jobs, die er ausführt.",
     "Gère ce vantrel-runner : capacité, limites par job, presets d’image, pause et les jobs "
     "qu’il exécute."},
    {"rui.state.online", "online", "online", "online", "en ligne"},
    {"rui.state.offline", "offline", "offline", "offline", "hors ligne"},
    {"rui.state.paused", "paused", "gepauzeerd", "pausiert", "en pause"},
    {"rui.state.draining", "draining", "loopt af", "läuft aus", "en vidange"},
    // This program's own text.
    {"rui.state.held", "not taking jobs", "neemt geen jobs aan", "nimmt keine Jobs an",
     "ne prend pas de jobs"},

    // Status card.
    {"rui.status", "Status", "Status", "Status", "État"},
    {"rui.version", "Version", "Versie", "Version", "Version"},
    {"rui.server", "Server", "Server", "Server", "Serveur"},
    {"rui.contact", "Last contact", "Laatste contact", "Letzter Kontakt", "Dernier contact"},
    {"rui.serverPause", "Paused in Vantrel", "Gepauzeerd in Vantrel", "In Vantrel pausiert",
     "En pause dans Vantrel"},
    // This program's own text.
    {"rui.engine", "Containers", "Containers", "Container", "Conteneurs"},
    // This program's own text.
    {"rui.engine.ok", "%v, reachable", "%v, bereikbaar", "%v, erreichbar", "%v, joignable"},
    // This program's own text.
    {"rui.engine.down", "%v, not reachable", "%v, niet bereikbaar", "%v, nicht erreichbar",
     "%v, injoignable"},

    // Hardware card.
    {"rui.hardware", "Hardware", "Hardware", "Hardware", "Matériel"},
    {"rui.hw.cpu", "CPU cores", "CPU-cores", "CPU-Kerne", "Cœurs CPU"},
    {"rui.hw.mem", "Memory", "Geheugen", "Arbeitsspeicher", "Mémoire"},
    {"rui.hw.disk", "Disk (work dir)", "Schijf (werkmap)", "Festplatte (Arbeitsverzeichnis)",
     "Disque (répertoire de travail)"},
    {"rui.hw.diskVal", "%d GB free of %d GB", "%d GB vrij van %d GB", "%d GB frei von %d GB",
     "%d Go libres sur %d Go"},
    // The same with both sizes written by i18n::Size, number and unit.
    // This program's own text.
    {"rui.hw.diskOf", "%s free of %s", "%s vrij van %s", "%s frei von %s", "%s libres sur %s"},

    // Upgrade card and pause.
    {"rui.upgrade", "Upgrade", "Upgraden", "Upgrade", "Mise à jour"},
    {"rui.activeCount", "jobs running", "jobs actief", "Jobs laufen", "jobs en cours"},
    {"rui.safe", "Safe to upgrade: nothing is running.", "Veilig om te upgraden: er draait niets.",
     "Upgrade ist sicher: Es läuft nichts.", "Mise à jour sans risque : rien n’est en cours."},
    {"rui.notSafe", "Not safe yet: pause the runner and wait until the jobs are done.",
     "Nog niet veilig: pauzeer de runner en wacht tot de jobs klaar zijn.",
     "Noch nicht sicher: Pausiere den Runner und warte, bis die Jobs fertig sind.",
     "Pas encore sans risque : mets le runner en pause et attends la fin des jobs."},
    {"rui.resume", "Resume", "Hervatten", "Fortsetzen", "Reprendre"},
    {"rui.pause", "Pause (drain)", "Pauzeren (aflopen)", "Pausieren (auslaufen lassen)",
     "Mettre en pause (vidange)"},
    {"rui.pauseAsk", "Pause this runner? Running jobs finish, new jobs wait or go to another runner.",
     "Deze runner pauzeren? Lopende jobs worden afgerond, nieuwe jobs wachten of gaan naar een "
     "andere runner.",
     "Diesen Runner pausieren? Laufende Jobs werden beendet, neue Jobs warten oder gehen an einen "
     "anderen Runner.",
     "Mettre ce runner en pause ? Les jobs en cours se terminent, les nouveaux attendent ou "
     "passent à un autre runner."},
    {"rui.pauseHelp",
     "Paused: running jobs finish, no new jobs are picked up and Vantrel shows the runner as "
     "paused.",
     "Gepauzeerd: lopende jobs worden afgerond, er worden geen nieuwe jobs opgepakt en Vantrel "
     "toont de runner als gepauzeerd.",
     "Pausiert: Laufende Jobs werden beendet, es werden keine neuen Jobs angenommen und Vantrel "
     "zeigt den Runner als pausiert an.",
     "En pause : les jobs en cours se terminent, aucun nouveau job n’est pris et Vantrel affiche "
     "le runner comme en pause."},

    // Job tables.
    {"rui.active", "Active jobs", "Actieve jobs", "Aktive Jobs", "Jobs actifs"},
    {"rui.recent", "Recent jobs", "Recente jobs", "Letzte Jobs", "Jobs récents"},
    {"rui.noActive", "No jobs are running.", "Er draaien geen jobs.", "Es laufen keine Jobs.",
     "Aucun job en cours."},
    {"rui.noRecent", "No finished jobs since the runner started.",
     "Geen afgeronde jobs sinds de runner is gestart.",
     "Keine abgeschlossenen Jobs seit dem Start des Runners.",
     "Aucun job terminé depuis le démarrage du runner."},
    {"rui.col.job", "Job", "Job", "Job", "Job"},
    {"rui.col.project", "Project", "Project", "Projekt", "Projet"},
    {"rui.col.image", "Image", "Image", "Image", "Image"},
    {"rui.col.duration", "Duration", "Duur", "Dauer", "Durée"},
    {"rui.col.status", "Status", "Status", "Status", "État"},
    {"rui.col.finished", "Finished", "Afgerond", "Beendet", "Terminé"},
    {"rui.pipeline", "pipeline #%d", "pipeline #%d", "Pipeline #%d", "pipeline #%d"},
    {"rui.job.success", "passed", "geslaagd", "erfolgreich", "réussi"},
    {"rui.job.failed", "failed", "mislukt", "fehlgeschlagen", "échoué"},
    {"rui.job.canceled", "canceled", "geannuleerd", "abgebrochen", "annulé"},
};

}  // namespace

// catalogFamilies lists this family sixth, ahead of the other rui families, and buildCatalog
// assigns by key, so a key repeated in a later family replaces the text given here in all four
// languages. Within kRui, too, the later of two equal keys wins, without an error. Callers pass
// one argument list whatever the language, so placeholders must keep their type and order in each
// translation: "rui.hw.diskVal" with 120 and 500 reads "120 GB free of 500 GB" in English and "120
// Go libres sur 500 Go" in French. A new final job status needs its own "rui.job." entry here,
// because that key is put together at run time.
std::span<const Entry> ruiEntries() { return kRui; }

}  // namespace vantrel::i18n
