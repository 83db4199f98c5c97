// The overview's state at a glance: the pause banner, counted texts with a
// singular and a plural key, the job slots, why a job failed, and the live
// refresh of the overview.

#include "i18n/catalog_families.h"

namespace vantrel::i18n {
namespace {

// Placeholders keep the same kinds and order in all four languages, so one argument list fits each
// translation. "rui.banner.heldWhy" takes the failed job count, then the minutes, then the error
// text (%d, %d, %s); "rui.slotsBusy" takes busy before total, so 3 and 4 give "3 of 4 slots busy"
// and, in French, "3 emplacements occupés sur 4". The singular drain texts have the 1 written out
// and take no argument, while their plural partners take one %d. With no job running neither fits,
// and "rui.banner.idle" is the text for that case.
constexpr Entry kRuiState[] = {
    // key, en, nl, de, fr

    // The banner while the runner is paused here or in Vantrel.
    {"rui.banner.local", "Paused here.", "Hier gepauzeerd.", "Hier pausiert.", "En pause ici."},
    {"rui.banner.idle", "No jobs are running and no new ones are picked up: safe to upgrade.",
     "Er lopen geen jobs en er worden geen nieuwe opgepakt: veilig om te upgraden.",
     "Es laufen keine Jobs und es werden keine neuen angenommen: Upgrade ist sicher.",
     "Aucun job en cours et aucun nouveau n’est pris : mise à jour sans risque."},
    {"rui.banner.drainOne", "Draining: 1 job is still running; no new jobs are picked up.",
     "Loopt af: 1 job loopt nog; er worden geen nieuwe jobs opgepakt.",
     "Läuft aus: 1 Job läuft noch; es werden keine neuen Jobs angenommen.",
     "En vidange : 1 job est encore en cours ; aucun nouveau job n’est pris."},
    {"rui.banner.drainMany", "Draining: %d jobs are still running; no new jobs are picked up.",
     "Loopt af: %d jobs lopen nog; er worden geen nieuwe jobs opgepakt.",
     "Läuft aus: %d Jobs laufen noch; es werden keine neuen Jobs angenommen.",
     "En vidange : %d jobs sont encore en cours ; aucun nouveau job n’est pris."},
    {"rui.banner.server", "Paused in Vantrel.", "Gepauzeerd in Vantrel.", "In Vantrel pausiert.",
     "En pause dans Vantrel."},
    {"rui.banner.serverHow",
     "The server sends this runner no jobs until it is resumed there; Resume here does not lift it.",
     "De server stuurt deze runner geen jobs tot hij daar wordt hervat; Hervatten hier heft dat niet op.",
     "Der Server schickt diesem Runner keine Jobs, bis er dort fortgesetzt wird; Fortsetzen hier hebt das "
     "nicht auf.",
     "Le serveur n’envoie aucun job à ce runner tant qu’il n’y est pas repris ; Reprendre ici ne lève pas "
     "cette pause."},
    {"rui.banner.open", "Open Vantrel", "Vantrel openen", "Vantrel öffnen", "Ouvrir Vantrel"},
    // The banner while jobs kept failing for a reason of this host.
    {"rui.banner.held", "Not taking jobs.", "Neemt geen jobs aan.", "Nimmt keine Jobs an.",
     "Ne prend pas de jobs."},
    {"rui.banner.heldWhy",
     "%d jobs in a row failed on this host; new jobs are picked up again in about %d min. Check the data "
     "directory and Docker as the runner's user. Last error: %s",
     "%d jobs achter elkaar mislukten op deze host; over ongeveer %d min worden weer nieuwe jobs opgepakt. "
     "Controleer de datamap en Docker als de gebruiker van de runner. Laatste fout: %s",
     "%d Jobs in Folge sind auf diesem Host fehlgeschlagen; in etwa %d Min. werden wieder neue Jobs "
     "angenommen. Prüfe das Datenverzeichnis und Docker als Benutzer des Runners. Letzter Fehler: %s",
     "%d jobs d’affilée ont échoué sur cet hôte ; de nouveaux jobs seront repris dans environ %d min. "
     "Vérifie le répertoire de données et Docker en tant qu’utilisateur du runner. Dernière erreur : %s"},

    // Upgrade card.
    {"rui.activeOne", "job running", "job actief", "Job läuft", "job en cours"},
    {"rui.upg.drainOne", "Draining: waiting for 1 job", "Loopt af: wacht op 1 job",
     "Läuft aus: wartet auf 1 Job", "En vidange : attente de 1 job"},
    {"rui.upg.drainMany", "Draining: waiting for %d jobs", "Loopt af: wacht op %d jobs",
     "Läuft aus: wartet auf %d Jobs", "En vidange : attente de %d jobs"},
    {"rui.upg.pauseFirst",
     "Nothing is running now, but a job may start: pause the runner before you upgrade.",
     "Er loopt nu niets, maar er kan een job starten: pauzeer de runner voordat je upgradet.",
     "Gerade läuft nichts, aber ein Job kann starten: pausiere den Runner vor dem Upgrade.",
     "Rien ne tourne pour l’instant, mais un job peut démarrer : mets le runner en pause avant la mise à "
     "jour."},
    {"rui.pauseHint",
     "Pausing lets running jobs finish, picks up no new jobs and shows the runner as paused in Vantrel.",
     "Pauzeren laat lopende jobs afmaken, pakt geen nieuwe jobs op en toont de runner in Vantrel als "
     "gepauzeerd.",
     "Pausieren lässt laufende Jobs zu Ende laufen, nimmt keine neuen an und zeigt den Runner in Vantrel "
     "als pausiert.",
     "La pause laisse finir les jobs en cours, n’en prend plus de nouveaux et affiche le runner en pause "
     "dans Vantrel."},
    {"rui.resumeHint", "Resuming picks up new jobs again.", "Hervatten pakt weer nieuwe jobs op.",
     "Fortsetzen nimmt wieder neue Jobs an.", "Reprendre accepte de nouveau des jobs."},

    // Status card.
    {"rui.slots", "Job slots", "Jobplekken", "Job-Plätze", "Emplacements"},
    {"rui.slotsBusy", "%d of %d slots busy", "%d van %d plekken bezet", "%d von %d Plätzen belegt",
     "%d emplacements occupés sur %d"},

    // The live refresh of the overview, while the runner does not answer.
    {"rui.live.reconnecting", "Reconnecting to the runner…", "Opnieuw verbinden met de runner…",
     "Verbindung zum Runner wird wiederhergestellt…", "Reconnexion au runner…"},

    // Risky actions ask first, naming what they change.
    {"rui.presetDelAskName", "Delete the preset %s? Jobs that use it fail until you add it again.",
     "De preset %s verwijderen? Jobs die hem gebruiken, mislukken tot je hem opnieuw toevoegt.",
     "Das Preset %s löschen? Jobs, die es verwenden, schlagen fehl, bis du es wieder hinzufügst.",
     "Supprimer le preset %s ? Les jobs qui l’utilisent échouent jusqu’à ce que tu l’ajoutes de nouveau."},
    {"rui.recAsk", "Save the recommended settings for this hardware? These values change:",
     "De aanbevolen instellingen voor deze hardware opslaan? Deze waarden veranderen:",
     "Die empfohlenen Einstellungen für diese Hardware speichern? Diese Werte ändern sich:",
     "Enregistrer les réglages recommandés pour ce matériel ? Ces valeurs changent :"},
    {"rui.recSame", "The settings already match the recommendations for this hardware; nothing changes.",
     "De instellingen komen al overeen met de aanbevelingen voor deze hardware; er verandert niets.",
     "Die Einstellungen entsprechen schon den Empfehlungen für diese Hardware; nichts ändert sich.",
     "Les réglages correspondent déjà aux recommandations pour ce matériel ; rien ne change."},

    // Why a failed job failed.
    {"rui.why.timeout", "time limit reached", "tijdslimiet bereikt", "Zeitlimit erreicht", "délai dépassé"},
    {"rui.why.system", "runner problem, not the job", "probleem van de runner, niet van de job",
     "Problem des Runners, nicht des Jobs", "problème du runner, pas du job"},
};

}  // namespace

// Returns the whole table unfiltered; choosing between a singular and a plural key, or between the
// banners, is left to the code that looks the texts up. The local and the server pause have
// separate rows because they are lifted in different places: "rui.banner.serverHow" tells the user
// that Resume here does not end a pause set in Vantrel, so showing the local text for a server
// pause would mislead. The span points into a constant array with static storage, so it may be
// kept for as long as the program runs.
std::span<const Entry> ruiStateEntries() { return kRuiState; }

}  // namespace vantrel::i18n
