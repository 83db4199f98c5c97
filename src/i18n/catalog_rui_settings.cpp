// The settings form: groups, field labels ("rui.f."), help lines ("rui.h.")
// and the pull policy choices.

#include "i18n/catalog_families.h"

namespace vantrel::i18n {
namespace {

// Fixed texts, every entry's but those marked as this program's own: do
// not reword.
constexpr Entry kRuiSettings[] = {
    // key, en, nl, de, fr
    {"rui.settings", "Settings", "Instellingen", "Einstellungen", "Paramètres"},
    {"rui.applyRec", "Apply recommendations", "Aanbevelingen toepassen", "Empfehlungen übernehmen",
     "Appliquer les recommandations"},
    {"rui.recLead", "★ shows the recommended value for the detected hardware. Empty means no limit.",
     "★ toont de aanbevolen waarde voor de gevonden hardware. Leeg betekent geen limiet.",
     "★ zeigt den empfohlenen Wert für die erkannte Hardware. Leer bedeutet kein Limit.",
     "★ indique la valeur recommandée pour le matériel détecté. Vide signifie sans limite."},
    {"rui.rec", "recommended: %v", "aanbevolen: %v", "empfohlen: %v", "recommandé : %v"},
    {"rui.unlimited", "no limit", "geen limiet", "kein Limit", "sans limite"},

    {"rui.grp.general", "General", "Algemeen", "Allgemein", "Général"},
    {"rui.grp.capacity", "Capacity", "Capaciteit", "Kapazität", "Capacité"},
    {"rui.grp.limits", "Limits per job", "Limieten per job", "Limits pro Job", "Limites par job"},
    // This program's own text.
    {"rui.limitsIgnored",
     "The container engine on this host accepts these limits but does not enforce them: %v.",
     "De container-engine op deze host accepteert deze limieten maar handhaaft ze niet: %v.",
     "Die Container-Engine dieses Hosts nimmt diese Limits an, setzt sie aber nicht durch: %v.",
     "Le moteur de conteneurs de cet hôte accepte ces limites mais ne les applique pas : %v."},
    {"rui.grp.images", "Images and cleanup", "Images en opruimen", "Images und Aufräumen",
     "Images et nettoyage"},

    {"rui.f.name", "Name", "Naam", "Name", "Nom"},
    {"rui.h.name", "Shown in Vantrel and in job logs; synced to the server on save.",
     "Zichtbaar in Vantrel en in joblogs; wordt bij opslaan naar de server gesynchroniseerd.",
     "Wird in Vantrel und in Job-Logs angezeigt; beim Speichern mit dem Server abgeglichen.",
     "Affiché dans Vantrel et dans les journaux des jobs ; synchronisé avec le serveur à "
     "l’enregistrement."},
    {"rui.f.labels", "Labels", "Labels", "Labels", "Étiquettes"},
    {"rui.h.labels", "Comma separated, for your own overview (for example docker, gpu).",
     "Gescheiden door komma's, voor je eigen overzicht (bijvoorbeeld docker, gpu).",
     "Durch Kommas getrennt, für deine eigene Übersicht (zum Beispiel docker, gpu).",
     "Séparées par des virgules, pour ta propre vue d’ensemble (par exemple docker, gpu)."},
    {"rui.f.concurrency", "Jobs at the same time", "Gelijktijdige jobs", "Gleichzeitige Jobs",
     "Jobs simultanés"},
    {"rui.f.maxImages", "Maximum cached images", "Maximaal aantal bewaarde images",
     "Maximale Anzahl gespeicherter Images", "Nombre maximal d’images en cache"},
    {"rui.f.timeout", "Maximum job duration (minutes)", "Maximale jobduur (minuten)",
     "Maximale Jobdauer (Minuten)", "Durée maximale d’un job (minutes)"},
    {"rui.h.timeout", "Caps the timeout from the pipeline; empty follows the pipeline.",
     "Begrenst de time-out uit de pipeline; leeg volgt de pipeline.",
     "Begrenzt das Timeout aus der Pipeline; leer folgt der Pipeline.",
     "Plafonne le délai fixé par le pipeline ; vide suit le pipeline."},
    {"rui.f.cpus", "CPUs per job", "CPU's per job", "CPUs pro Job", "CPU par job"},
    {"rui.f.memory", "Memory per job (MB)", "Geheugen per job (MB)", "Arbeitsspeicher pro Job (MB)",
     "Mémoire par job (Mo)"},
    {"rui.f.pids", "Processes per job", "Processen per job", "Prozesse pro Job", "Processus par job"},
    {"rui.f.disk", "Disk budget (GB)", "Schijfbudget (GB)", "Speicherbudget (GB)", "Budget disque (Go)"},
    {"rui.h.disk", "images, checkouts and cache together", "images, checkouts en cache samen",
     "Images, Checkouts und Cache zusammen", "images, checkouts et cache ensemble"},
    {"rui.f.pull", "Pull policy", "Pull-beleid", "Pull-Richtlinie", "Politique de téléchargement"},
    {"rui.pull.ifNotPresent", "Pull when missing", "Pullen wanneer niet aanwezig",
     "Pullen, wenn nicht vorhanden", "Télécharger si absente"},
    {"rui.pull.always", "Always pull", "Altijd pullen", "Immer pullen", "Toujours télécharger"},
    {"rui.pull.never", "Never pull (local images only)", "Nooit pullen (alleen lokale images)",
     "Nie pullen (nur lokale Images)", "Ne jamais télécharger (images locales uniquement)"},
    {"rui.h.pull", "For normal images; presets are always built locally.",
     "Voor gewone images; presets worden altijd lokaal gebouwd.",
     "Für normale Images; Presets werden immer lokal gebaut.",
     "Pour les images normales ; les presets sont toujours construits localement."},
    {"rui.f.cleanupWork", "Remove the work directory after each job", "Werkmap na elke job verwijderen",
     "Arbeitsverzeichnis nach jedem Job löschen", "Supprimer le répertoire de travail après chaque job"},
    {"rui.f.pruneDangling", "Remove dangling images", "Zwevende images verwijderen",
     "Verwaiste Images entfernen", "Supprimer les images orphelines"},
    {"rui.f.pruneCache", "Maximum job cache (GB)", "Maximale jobcache (GB)", "Maximaler Job-Cache (GB)",
     "Cache maximal des jobs (Go)"},
    // This program's own text.
    {"rui.f.adoptJobs", "Keep running jobs when the runner restarts",
     "Lopende jobs houden als de runner herstart", "Laufende Jobs beim Neustart des Runners behalten",
     "Garder les jobs en cours quand le runner redémarre"},
    // This program's own text.
    {"rui.f.cacheDirectories", "Cache directories as whole trees", "Mappen als volledige boom cachen",
     "Verzeichnisse als ganze Bäume cachen", "Mettre les répertoires en cache comme arborescences entières"},
    {"rui.save", "Save settings", "Instellingen opslaan", "Einstellungen speichern",
     "Enregistrer les paramètres"},
};

}  // namespace

// The span covers the static array with its length deduced, so rows can be added without touching
// this function. Values go into these texts at %v, not at the %s or %d of the notice and state
// tables; "rui.rec" and "rui.limitsIgnored" have one each, in every language, and a translation
// must keep it. Help lines are optional: "rui.f.timeout" has a partner "rui.h.timeout", but
// "rui.f.cpus" and "rui.f.memory" have none, so a lookup built from the field name must cope with
// a key that has no row here.
std::span<const Entry> ruiSettingsEntries() { return kRuiSettings; }

}  // namespace vantrel::i18n
