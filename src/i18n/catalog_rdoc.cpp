// The documentation page: "rdoc." + section + ".h" / ".p" for the sections
// intro, network, ui, settings, presets, pause, upgrade, api and trouble,
// then the command list and the link to the server's documentation.

#include "i18n/catalog_families.h"

namespace vantrel::i18n {
namespace {

// Fixed texts, every entry's but those marked as this program's own: do
// not reword.
constexpr Entry kRdoc[] = {
    // key, en, nl, de, fr
    {"rdoc.title", "Runner documentation", "Runner-documentatie", "Runner-Dokumentation",
     "Documentation du runner"},

    {"rdoc.intro.h", "What this runner does", "Wat deze runner doet", "Was dieser Runner macht",
     "Ce que fait ce runner"},
    {"rdoc.intro.p",
     "vantrel-runner runs CI jobs from Vantrel in Docker containers on this machine. It asks the "
     "server for work; the server never connects to the runner.",
     "vantrel-runner voert CI-jobs van Vantrel uit in Docker-containers op deze machine. Hij "
     "vraagt de server om werk; de server maakt nooit zelf verbinding met de runner.",
     "vantrel-runner führt CI-Jobs aus Vantrel in Docker-Containern auf diesem Rechner aus. Er "
     "fragt den Server nach Arbeit; der Server verbindet sich nie mit dem Runner.",
     "vantrel-runner exécute les jobs CI de Vantrel dans des conteneurs Docker sur cette "
     "machine. Il demande du travail au serveur ; le serveur ne se connecte jamais au runner."},

    {"rdoc.network.h", "Network", "Netwerk", "Netzwerk", "Réseau"},
    {"rdoc.network.p",
     "Only outgoing HTTPS (port 443) to the Vantrel server is needed, plus internet access for "
     "images and packages the jobs fetch. No ports have to be opened, also not behind NAT.",
     "Alleen uitgaand HTTPS (poort 443) naar de Vantrel-server is nodig, plus internettoegang "
     "voor images en pakketten die de jobs ophalen. Er hoeven geen poorten open, ook niet achter "
     "NAT.",
     "Nötig ist nur ausgehendes HTTPS (Port 443) zum Vantrel-Server, dazu Internetzugang für "
     "Images und Pakete, die die Jobs laden. Es müssen keine Ports geöffnet werden, auch nicht "
     "hinter NAT.",
     "Seul le HTTPS sortant (port 443) vers le serveur Vantrel est nécessaire, plus un accès à "
     "Internet pour les images et les paquets que les jobs téléchargent. Aucun port n’est à "
     "ouvrir, même derrière un NAT."},

    {"rdoc.ui.h", "This web interface", "Deze webinterface", "Diese Weboberfläche", "Cette interface web"},
    {"rdoc.ui.p",
     "It listens on 127.0.0.1:8765 by default. Change ui_listen in /etc/vantrel-runner/config.yml "
     "(or set it to off). Sign in with the admin token from vantrel-runner ui-token; it is stored "
     "in the work directory with mode 0600 and never written to the logs. Use an SSH tunnel to "
     "reach it from another computer.",
     "Standaard luistert de interface op 127.0.0.1:8765. Pas ui_listen aan in "
     "/etc/vantrel-runner/config.yml (of zet het op off). Log in met het beheertoken uit "
     "vantrel-runner ui-token; het staat in de werkmap met modus 0600 en komt nooit in de logs. "
     "Gebruik een SSH-tunnel om de interface vanaf een andere computer te bereiken.",
     "Die Oberfläche lauscht standardmäßig auf 127.0.0.1:8765. Ändere ui_listen in "
     "/etc/vantrel-runner/config.yml (oder setze es auf off). Melde dich mit dem Admin-Token aus "
     "vantrel-runner ui-token an; es liegt im Arbeitsverzeichnis mit Modus 0600 und wird nie in "
     "die Logs geschrieben. Nutze einen SSH-Tunnel, um sie von einem anderen Computer aus zu "
     "erreichen.",
     "Elle écoute par défaut sur 127.0.0.1:8765. Modifie ui_listen dans "
     "/etc/vantrel-runner/config.yml (ou mets-le à off). Connecte-toi avec le jeton "
     "d’administration fourni par vantrel-runner ui-token ; il est stocké dans le répertoire de "
     "travail avec le mode 0600 et n’est jamais écrit dans les journaux. Utilise un tunnel SSH "
     "pour y accéder depuis un autre ordinateur."},

    // This program's own text.
    {"rdoc.ui.here", "This console listens on %s.", "Deze console luistert op %s.",
     "Diese Konsole lauscht auf %s.", "Cette console écoute sur %s."},

    {"rdoc.settings.h", "Settings and recommendations", "Instellingen en aanbevelingen",
     "Einstellungen und Empfehlungen", "Paramètres et recommandations"},
    {"rdoc.settings.p",
     "Settings are stored in settings.json in the work directory and apply immediately. "
     "Recommendations assume about 2 cores and 2 GB per job, keep 1 core and 1 GB for the host "
     "and about 10 GB of disk per job. Limits per job become docker run --cpus, --memory and "
     "--pids-limit.",
     "Instellingen staan in settings.json in de werkmap en gelden direct. Aanbevelingen gaan uit "
     "van ongeveer 2 cores en 2 GB per job, houden 1 core en 1 GB vrij voor de host en rekenen "
     "met ongeveer 10 GB schijfruimte per job. Limieten per job worden docker run --cpus, "
     "--memory en --pids-limit.",
     "Einstellungen werden in settings.json im Arbeitsverzeichnis gespeichert und gelten sofort. "
     "Die Empfehlungen rechnen mit etwa 2 Kernen und 2 GB pro Job, lassen 1 Kern und 1 GB für den "
     "Host frei und planen etwa 10 GB Speicherplatz pro Job ein. Limits pro Job werden zu docker "
     "run --cpus, --memory und --pids-limit.",
     "Les paramètres sont enregistrés dans settings.json dans le répertoire de travail et "
     "s’appliquent immédiatement. Les recommandations comptent environ 2 cœurs et 2 Go par job, "
     "réservent 1 cœur et 1 Go à l’hôte et environ 10 Go de disque par job. Les limites par job "
     "deviennent les options --cpus, --memory et --pids-limit de docker run."},

    {"rdoc.presets.h", "Image presets", "Image-presets", "Image-Presets", "Presets d’image"},
    {"rdoc.presets.p",
     "Presets work like on the built-in runner: image: vantrel/node in a pipeline is a "
     "Dockerfile that is built here on first use and reused while it stays the same. Add your "
     "own preset as a fixed image or as a Dockerfile, optionally with another base image.",
     "Presets werken zoals op de ingebouwde runner: image: vantrel/node in een pipeline is een "
     "Dockerfile die hier bij het eerste gebruik wordt gebouwd en wordt hergebruikt zolang hij "
     "niet verandert. Voeg je eigen preset toe als vaste image of als Dockerfile, eventueel met "
     "een andere basisimage.",
     "Presets funktionieren wie beim eingebauten Runner: image: vantrel/node in einer Pipeline "
     "ist ein Dockerfile, das hier bei der ersten Verwendung gebaut und wiederverwendet wird, "
     "solange es gleich bleibt. Füge dein eigenes Preset als festes Image oder als Dockerfile "
     "hinzu, optional mit einem anderen Basis-Image.",
     "Les presets fonctionnent comme sur le runner intégré : image: vantrel/node dans un "
     "pipeline est un Dockerfile construit ici à la première utilisation et réutilisé tant qu’il "
     "ne change pas. Ajoute ton propre preset sous forme d’image fixe ou de Dockerfile, "
     "éventuellement avec une autre image de base."},

    {"rdoc.pause.h", "Pause (drain)", "Pauzeren (aflopen)", "Pausieren (auslaufen lassen)",
     "Pause (vidange)"},
    {"rdoc.pause.p",
     "Pause lets running jobs finish and stops picking up new ones. Vantrel shows the runner as "
     "paused and sends its jobs to the next runner in line, or keeps them queued.",
     "Pauzeren laat lopende jobs afronden en pakt geen nieuwe meer op. Vantrel toont de "
     "runner als gepauzeerd en stuurt zijn jobs naar de volgende runner in de rij, of houdt ze "
     "in de wachtrij.",
     "Pausieren lässt laufende Jobs zu Ende laufen und nimmt keine neuen mehr an. Vantrel zeigt "
     "den Runner als pausiert an und gibt seine Jobs an den nächsten Runner weiter oder hält sie "
     "in der Warteschlange.",
     "La pause laisse les jobs en cours se terminer et arrête d’en prendre de nouveaux. Vantrel "
     "affiche le runner comme en pause et envoie ses jobs au runner suivant, ou les garde en "
     "file d’attente."},

    {"rdoc.upgrade.h", "Upgrading safely", "Veilig upgraden", "Sicher aktualisieren",
     "Mettre à jour en toute sécurité"},
    {"rdoc.upgrade.p",
     "Pause the runner, wait until the overview says it is safe to upgrade (no active jobs), "
     "upgrade the package (for example yay -Syu vantrel-runner) and resume. A job that is cut "
     "off mid-run is marked failed by the server after 5 minutes without contact and retried "
     "when its retry rules allow it.",
     "Pauzeer de runner, wacht tot het overzicht meldt dat upgraden veilig is (geen actieve "
     "jobs), upgrade het pakket (bijvoorbeeld yay -Syu vantrel-runner) en hervat de runner. Een "
     "job die halverwege wordt afgebroken, wordt na 5 minuten zonder contact door de server als "
     "mislukt gemarkeerd en opnieuw gestart als de retry-regels dat toestaan.",
     "Pausiere den Runner, warte, bis die Übersicht meldet, dass ein Upgrade sicher ist (keine "
     "aktiven Jobs), aktualisiere das Paket (zum Beispiel yay -Syu vantrel-runner) und setze den "
     "Runner fort. Ein Job, der mittendrin abbricht, wird vom Server nach 5 Minuten ohne Kontakt "
     "als fehlgeschlagen markiert und wiederholt, wenn seine Wiederholungsregeln das erlauben.",
     "Mets le runner en pause, attends que la vue d’ensemble indique que la mise à jour est "
     "sans risque (aucun job actif), mets à jour le paquet (par exemple yay -Syu vantrel-runner) "
     "puis reprends. Un job interrompu en cours d’exécution est marqué en échec par le serveur "
     "après 5 minutes sans contact, puis relancé si ses règles de relance le permettent."},

    {"rdoc.api.h", "Local API", "Lokale API", "Lokale API", "API locale"},
    {"rdoc.api.p",
     "The same actions are available as JSON with the admin token as Bearer token: GET "
     "/api/status, GET and PUT /api/settings, GET /api/jobs, POST /api/pause and POST "
     "/api/resume.",
     "Dezelfde acties zijn beschikbaar als JSON met het beheertoken als Bearer-token: GET "
     "/api/status, GET en PUT /api/settings, GET /api/jobs, POST /api/pause en POST "
     "/api/resume.",
     "Dieselben Aktionen gibt es als JSON mit dem Admin-Token als Bearer-Token: GET /api/status, "
     "GET und PUT /api/settings, GET /api/jobs, POST /api/pause und POST /api/resume.",
     "Les mêmes actions sont disponibles en JSON avec le jeton d’administration comme jeton "
     "Bearer : GET /api/status, GET et PUT /api/settings, GET /api/jobs, POST /api/pause et POST "
     "/api/resume."},

    {"rdoc.trouble.h", "Troubleshooting", "Problemen oplossen", "Fehlerbehebung", "Dépannage"},
    {"rdoc.trouble.p",
     "Offline in Vantrel: check journalctl -u vantrel-runner and whether HTTPS to the server "
     "works. Jobs fail with runner_system_failure: check docker info as the vantrel-runner user "
     "(group docker). 401 from the server: the runner was revoked; register again. The web "
     "interface does not open: check ui_listen and that nothing else uses the port.",
     "Offline in Vantrel: kijk in journalctl -u vantrel-runner en controleer of HTTPS naar de "
     "server werkt. Jobs mislukken met runner_system_failure: controleer docker info als de "
     "gebruiker vantrel-runner (groep docker). 401 van de server: de runner is ingetrokken; "
     "registreer opnieuw. De webinterface opent niet: controleer ui_listen en of niets anders de "
     "poort gebruikt.",
     "Offline in Vantrel: Prüfe journalctl -u vantrel-runner und ob HTTPS zum Server "
     "funktioniert. Jobs schlagen mit runner_system_failure fehl: Prüfe docker info als Benutzer "
     "vantrel-runner (Gruppe docker). 401 vom Server: Der Runner wurde widerrufen; registriere "
     "ihn neu. Die Weboberfläche öffnet sich nicht: Prüfe ui_listen und ob kein anderes Programm "
     "den Port belegt.",
     "Hors ligne dans Vantrel : consulte journalctl -u vantrel-runner et vérifie que le HTTPS "
     "vers le serveur fonctionne. Les jobs échouent avec runner_system_failure : vérifie docker "
     "info en tant qu’utilisateur vantrel-runner (groupe docker). 401 du serveur : le runner a "
     "été révoqué ; enregistre-le à nouveau. L’interface web ne s’ouvre pas : vérifie ui_listen "
     "et qu’aucun autre programme n’utilise le port."},

    {"rdoc.cmd.h", "Useful commands", "Handige commando's", "Nützliche Befehle", "Commandes utiles"},
    {"rdoc.more", "Full documentation on the server:", "Volledige documentatie op de server:",
     "Vollständige Dokumentation auf dem Server:", "Documentation complète sur le serveur :"},
};

}  // namespace

// The span takes its length from kRdoc, so a new entry needs no count changed elsewhere. It owns
// nothing: buildCatalog copies only the string views into the language tables, so the array must
// keep static storage for as long as lookups run. Being constexpr, kRdoc is ready before any
// dynamic initialisation, which matters because kBuiltAtStart calls this from another source file
// while the program starts. Each entry must give all four texts, since an omitted last one would
// compile and leave an empty French text. Long texts are adjacent literals joined without a
// separator, so the blank before a closing quote keeps two words apart.
std::span<const Entry> rdocEntries() { return kRdoc; }

}  // namespace vantrel::i18n
