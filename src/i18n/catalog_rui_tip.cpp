// Tooltips of the settings and preset forms ("rui.tip." + field).

#include "i18n/catalog_families.h"

namespace vantrel::i18n {
namespace {

// Fixed texts, every entry's but those marked as this program's own: do
// not reword.
constexpr Entry kRuiTip[] = {
    // key, en, nl, de, fr
    {"rui.tip.name",
     "The name you see for this runner in Vantrel and in job logs. Pick something you recognise, "
     "like the computer's name.",
     "De naam waaronder je deze runner ziet in Vantrel en in joblogs. Kies iets herkenbaars, "
     "zoals de naam van de computer.",
     "Der Name, unter dem du diesen Runner in Vantrel und in Job-Logs siehst. Wähle etwas "
     "Wiedererkennbares, etwa den Namen des Computers.",
     "Le nom sous lequel tu vois ce runner dans Vantrel et dans les journaux des jobs. Choisis "
     "quelque chose de reconnaissable, comme le nom de l’ordinateur."},
    {"rui.tip.labels",
     "Short tags for your own overview, such as gpu or linux. They do not change which jobs the "
     "runner gets.",
     "Korte labels voor je eigen overzicht, zoals gpu of linux. Ze veranderen niets aan welke "
     "jobs de runner krijgt.",
     "Kurze Schlagwörter für deine eigene Übersicht, etwa gpu oder linux. Sie ändern nicht, "
     "welche Jobs der Runner bekommt.",
     "De courtes étiquettes pour ta propre vue d’ensemble, comme gpu ou linux. Elles ne changent "
     "pas les jobs que reçoit le runner."},
    {"rui.tip.concurrency",
     "How many jobs this machine runs at the same time. More is faster but needs more CPU and "
     "memory. Tip: 1 job per 2 CPU cores; see the recommended value below.",
     "Hoeveel jobs deze machine tegelijk uitvoert. Meer is sneller, maar vraagt meer CPU en "
     "geheugen. Tip: 1 job per 2 CPU-cores; zie de aanbevolen waarde hieronder.",
     "Wie viele Jobs dieser Rechner gleichzeitig ausführt. Mehr ist schneller, braucht aber mehr "
     "CPU und Arbeitsspeicher. Tipp: 1 Job pro 2 CPU-Kerne; siehe den empfohlenen Wert unten.",
     "Le nombre de jobs que cette machine exécute en même temps. Plus, c’est plus rapide, mais "
     "cela demande plus de CPU et de mémoire. Astuce : 1 job pour 2 cœurs CPU ; vois la valeur "
     "recommandée ci-dessous."},
    {"rui.tip.maxImages",
     "Docker images are the ready-made toolboxes jobs start from. Keeping them saves download "
     "time but uses disk space. Usually 10–30 is fine.",
     "Docker-images zijn de kant-en-klare gereedschapskisten waarmee jobs starten. Ze bewaren "
     "scheelt downloadtijd, maar kost schijfruimte. Meestal is 10–30 prima.",
     "Docker-Images sind die fertigen Werkzeugkästen, mit denen Jobs starten. Sie aufzubewahren "
     "spart Downloadzeit, kostet aber Speicherplatz. Meist passen 10–30.",
     "Les images Docker sont les boîtes à outils toutes prêtes d’où partent les jobs. Les garder "
     "fait gagner du temps de téléchargement mais occupe de l’espace disque. En général, 10–30 "
     "suffit."},
    {"rui.tip.timeout",
     "Stops a job that takes longer than this many minutes, so a stuck job does not block the "
     "machine. Leave empty to follow the pipeline; 60 is a safe choice.",
     "Stopt een job die langer duurt dan dit aantal minuten, zodat een vastgelopen job de "
     "machine niet blokkeert. Laat leeg om de pipeline te volgen; 60 is een veilige keuze.",
     "Stoppt einen Job, der länger als so viele Minuten dauert, damit ein hängender Job den "
     "Rechner nicht blockiert. Leer lassen, um der Pipeline zu folgen; 60 ist eine sichere Wahl.",
     "Arrête un job qui dure plus longtemps que ce nombre de minutes, pour qu’un job bloqué "
     "n’immobilise pas la machine. Laisse vide pour suivre le pipeline ; 60 est un choix sûr."},
    {"rui.tip.cpus",
     "The maximum number of CPU cores one job may use, so one job cannot slow down everything "
     "else. 2 is a good start; 1.5 also works.",
     "Het maximale aantal CPU-cores dat één job mag gebruiken, zodat één job niet al het andere "
     "vertraagt. 2 is een goed begin; 1.5 kan ook.",
     "Die höchste Zahl an CPU-Kernen, die ein Job nutzen darf, damit ein einzelner Job nicht "
     "alles andere ausbremst. 2 ist ein guter Anfang; 1.5 geht auch.",
     "Le nombre maximal de cœurs CPU qu’un job peut utiliser, pour qu’un seul job ne ralentisse "
     "pas tout le reste. 2 est un bon début ; 1.5 fonctionne aussi."},
    {"rui.tip.memory",
     "The most memory (in MB) one job may use. If a job needs more, it stops with an error "
     "instead of freezing the computer. 2048 MB (2 GB) suits most jobs.",
     "Het meeste geheugen (in MB) dat één job mag gebruiken. Heeft een job meer nodig, dan stopt "
     "hij met een fout in plaats van de computer te laten vastlopen. 2048 MB (2 GB) past bij de "
     "meeste jobs.",
     "Der meiste Arbeitsspeicher (in MB), den ein Job nutzen darf. Braucht ein Job mehr, bricht "
     "er mit einem Fehler ab, statt den Computer einzufrieren. 2048 MB (2 GB) reichen für die "
     "meisten Jobs.",
     "La mémoire maximale (en Mo) qu’un job peut utiliser. Si un job a besoin de plus, il "
     "s’arrête avec une erreur au lieu de figer l’ordinateur. 2048 Mo (2 Go) conviennent à la "
     "plupart des jobs."},
    {"rui.tip.pids",
     "Limits how many programs one job can start, which protects against runaway scripts. 4096 "
     "is plenty for normal builds.",
     "Begrenst hoeveel programma's één job kan starten; dat beschermt tegen op hol geslagen "
     "scripts. 4096 is ruim voldoende voor normale builds.",
     "Begrenzt, wie viele Programme ein Job starten kann, und schützt so vor außer Kontrolle "
     "geratenen Skripten. 4096 reicht für normale Builds locker.",
     "Limite le nombre de programmes qu’un job peut lancer, ce qui protège contre les scripts "
     "qui s’emballent. 4096 suffit largement pour des builds normaux."},
    {"rui.tip.disk",
     "How much disk space the runner should aim to use in total. About half of the free space is "
     "a sensible value.",
     "Hoeveel schijfruimte de runner in totaal zou moeten gebruiken. Ongeveer de helft van de "
     "vrije ruimte is een verstandige waarde.",
     "Wie viel Speicherplatz der Runner insgesamt anpeilen soll. Etwa die Hälfte des freien "
     "Platzes ist ein sinnvoller Wert.",
     "L’espace disque total que le runner doit viser. Environ la moitié de l’espace libre est "
     "une valeur raisonnable."},
    {"rui.tip.pull",
     "Whether the runner downloads images again. “When missing” is the fastest and right for "
     "almost everyone.",
     "Of de runner images opnieuw downloadt. “Wanneer niet aanwezig” is het snelst en voor bijna "
     "iedereen de juiste keuze.",
     "Ob der Runner Images erneut herunterlädt. „Wenn nicht vorhanden“ ist am schnellsten und "
     "für fast alle richtig.",
     "Indique si le runner télécharge à nouveau les images. « Si absente » est le plus rapide et "
     "convient à presque tout le monde."},
    {"rui.tip.cleanupWork",
     "Deletes the job's files when it is done, so the disk does not fill up. Leave this on "
     "unless you want to inspect a failed job.",
     "Verwijdert de bestanden van de job als hij klaar is, zodat de schijf niet volloopt. Laat "
     "dit aan, tenzij je een mislukte job wilt onderzoeken.",
     "Löscht die Dateien des Jobs, wenn er fertig ist, damit die Festplatte nicht vollläuft. "
     "Lass das eingeschaltet, außer du willst einen fehlgeschlagenen Job untersuchen.",
     "Supprime les fichiers du job une fois celui-ci terminé, pour que le disque ne se remplisse "
     "pas. Laisse cette option activée, sauf si tu veux examiner un job en échec."},
    // This program's own text.
    {"rui.tip.adoptJobs",
     "A job's container keeps running while the runner restarts, after a crash or an upgrade; the "
     "runner takes the job up again when it starts and no line of its log is lost. Off: such a job "
     "is reported as failed at the next start.",
     "De container van een job blijft draaien terwijl de runner herstart, na een crash of een "
     "upgrade; de runner neemt de job bij het starten weer op en er gaat geen regel van het log "
     "verloren. Uit: zo'n job wordt bij de volgende start als mislukt gemeld.",
     "Der Container eines Jobs läuft weiter, während der Runner neu startet, nach einem Absturz oder "
     "einem Upgrade; der Runner übernimmt den Job beim Start wieder, und keine Zeile seines Logs "
     "geht verloren. Aus: ein solcher Job wird beim nächsten Start als fehlgeschlagen gemeldet.",
     "Le conteneur d'un job continue de tourner pendant que le runner redémarre, après un plantage "
     "ou une mise à jour ; le runner reprend le job à son démarrage et aucune ligne de son journal "
     "n'est perdue. Désactivé : un tel job est signalé en échec au démarrage suivant."},
    // This program's own text.
    {"rui.tip.cacheDirectories",
     "Lets a job cache a whole folder, such as node_modules or .ccache, with its files, folders and "
     "links. Off: only single files are cached and a folder in the cache list is skipped.",
     "Laat een job een hele map cachen, zoals node_modules of .ccache, met zijn bestanden, mappen en "
     "links. Uit: alleen losse bestanden worden gecachet en een map in de cachelijst wordt "
     "overgeslagen.",
     "Lässt einen Job einen ganzen Ordner wie node_modules oder .ccache mit seinen Dateien, Ordnern "
     "und Links cachen. Aus: nur einzelne Dateien werden gecacht, ein Ordner in der Cache-Liste wird "
     "übersprungen.",
     "Permet à un job de mettre en cache un dossier entier, comme node_modules ou .ccache, avec ses "
     "fichiers, dossiers et liens. Désactivé : seuls les fichiers isolés sont mis en cache et un "
     "dossier de la liste du cache est ignoré."},
    {"rui.tip.pruneDangling",
     "Removes leftover, unnamed image layers that nothing uses anymore. Safe to leave on.",
     "Verwijdert overgebleven, naamloze image-lagen die nergens meer voor worden gebruikt. Kan "
     "gerust aan blijven.",
     "Entfernt übrig gebliebene, namenlose Image-Schichten, die nichts mehr verwendet. Kann "
     "bedenkenlos eingeschaltet bleiben.",
     "Supprime les couches d’image restantes et sans nom que plus rien n’utilise. Tu peux "
     "laisser cette option activée sans risque."},
    {"rui.tip.pruneCache",
     "Jobs can keep a cache (for example downloaded packages) to be faster next time. Above this "
     "size, the oldest cache is removed. 5–20 GB is usual.",
     "Jobs kunnen een cache bewaren (bijvoorbeeld gedownloade pakketten) om de volgende keer "
     "sneller te zijn. Boven deze grootte wordt de oudste cache verwijderd. 5–20 GB is "
     "gebruikelijk.",
     "Jobs können einen Cache behalten (zum Beispiel heruntergeladene Pakete), um beim nächsten "
     "Mal schneller zu sein. Über dieser Größe wird der älteste Cache gelöscht. Üblich sind "
     "5–20 GB.",
     "Les jobs peuvent garder un cache (par exemple des paquets téléchargés) pour aller plus "
     "vite la fois suivante. Au-delà de cette taille, le cache le plus ancien est supprimé. "
     "5–20 Go, c’est l’usage."},
    {"rui.tip.alias", "The short name a pipeline uses after image:, for example team/tools.",
     "De korte naam die een pipeline na image: gebruikt, bijvoorbeeld team/tools.",
     "Der Kurzname, den eine Pipeline nach image: verwendet, zum Beispiel team/tools.",
     "Le nom court qu’un pipeline utilise après image:, par exemple team/tools."},
    {"rui.tip.image",
     "An existing image from Docker Hub or another registry to use as is, like node:22-alpine.",
     "Een bestaande image van Docker Hub of een andere registry, die ongewijzigd wordt gebruikt, "
     "zoals node:22-alpine.",
     "Ein vorhandenes Image von Docker Hub oder einer anderen Registry, das unverändert "
     "verwendet wird, etwa node:22-alpine.",
     "Une image existante de Docker Hub ou d’un autre registre, utilisée telle quelle, comme "
     "node:22-alpine."},
    {"rui.tip.from",
     "The starting image for your Dockerfile, or a different start for a built-in preset (for "
     "example a newer Python).",
     "De startimage voor je Dockerfile, of een ander startpunt voor een ingebouwde preset "
     "(bijvoorbeeld een nieuwere Python).",
     "Das Ausgangs-Image für dein Dockerfile oder ein anderer Ausgangspunkt für ein eingebautes "
     "Preset (zum Beispiel ein neueres Python).",
     "L’image de départ de ton Dockerfile, ou un autre point de départ pour un preset intégré "
     "(par exemple un Python plus récent)."},
    {"rui.tip.note", "A short reminder for yourself about what this preset is for.",
     "Een korte geheugensteun voor jezelf waar deze preset voor dient.",
     "Eine kurze Erinnerung für dich, wofür dieses Preset gedacht ist.",
     "Un petit pense-bête pour toi sur l’usage de ce preset."},
    {"rui.tip.dockerfile",
     "A recipe that builds your own toolbox: start with FROM and add RUN lines that install "
     "tools. It is built once and reused.",
     "Een recept dat je eigen gereedschapskist bouwt: begin met FROM en voeg RUN-regels toe die "
     "tools installeren. Het wordt één keer gebouwd en daarna hergebruikt.",
     "Ein Rezept, das deinen eigenen Werkzeugkasten baut: Beginne mit FROM und füge RUN-Zeilen "
     "hinzu, die Werkzeuge installieren. Es wird einmal gebaut und wiederverwendet.",
     "Une recette qui construit ta propre boîte à outils : commence par FROM et ajoute des "
     "lignes RUN qui installent des outils. Elle est construite une fois puis réutilisée."},
    {"rui.tip.pause",
     "Pause before you update or restart this machine: jobs that are running finish normally, "
     "and new jobs wait or go to another runner. When nothing is running it is safe to upgrade.",
     "Pauzeer voordat je deze machine bijwerkt of herstart: lopende jobs worden gewoon afgerond en "
     "nieuwe jobs wachten of gaan naar een andere runner. Als er niets meer draait, kun je "
     "veilig upgraden.",
     "Pausiere, bevor du diesen Rechner aktualisierst oder neu startest: Laufende Jobs werden "
     "normal beendet, neue Jobs warten oder gehen an einen anderen Runner. Wenn nichts mehr "
     "läuft, ist ein Upgrade sicher.",
     "Mets en pause avant de mettre à jour ou de redémarrer cette machine : les jobs en cours se "
     "terminent normalement, et les nouveaux attendent ou passent à un autre runner. Quand plus "
     "rien ne tourne, la mise à jour est sans risque."},
    {"rui.tip.presets",
     "Presets are named toolboxes for jobs. Built-in ones cover common languages; add your own "
     "when a project needs extra tools.",
     "Presets zijn gereedschapskisten met een naam, voor jobs. De ingebouwde dekken gangbare "
     "talen af; voeg je eigen toe als een project extra tools nodig heeft.",
     "Presets sind benannte Werkzeugkästen für Jobs. Die eingebauten decken gängige Sprachen ab; "
     "füge eigene hinzu, wenn ein Projekt zusätzliche Werkzeuge braucht.",
     "Les presets sont des boîtes à outils nommées pour les jobs. Les presets intégrés couvrent "
     "les langages courants ; ajoute les tiens quand un projet a besoin d’outils "
     "supplémentaires."},
};

}  // namespace

// The part after "rui.tip." repeats the field name used by the labels, so "rui.tip.memory" belongs
// to "rui.f.memory" in the settings table and "rui.tip.alias" to "rui.f.alias" in the presets
// table. Renaming a field therefore means changing both keys, or label and tooltip no longer share
// a name. "rui.tip.pause" and "rui.tip.presets" have no such label. No tooltip has a placeholder:
// advice such as 2048 MB or 4096 programs is fixed text and does not follow the detected hardware.
// As the array is static, the returned span never outlives it.
std::span<const Entry> ruiTipEntries() { return kRuiTip; }

}  // namespace vantrel::i18n
