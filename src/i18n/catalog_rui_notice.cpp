// Notices after a form action ("rui.ok.") and settings validation errors
// ("rui.err."). The preset errors take the preset name; "rui.err.preset"
// also the reason text of the preset check.

#include "i18n/catalog_families.h"

namespace vantrel::i18n {
namespace {

// Fixed texts, every entry's but those marked as this program's own: do
// not reword.
constexpr Entry kRuiNotice[] = {
    // key, en, nl, de, fr
    {"rui.ok.saved", "Settings saved.", "Instellingen opgeslagen.", "Einstellungen gespeichert.",
     "Paramètres enregistrés."},
    {"rui.ok.recommended", "Recommended values applied.", "Aanbevolen waarden toegepast.",
     "Empfohlene Werte übernommen.", "Valeurs recommandées appliquées."},
    {"rui.ok.paused", "Runner paused. Running jobs finish; new jobs are not picked up.",
     "Runner gepauzeerd. Lopende jobs worden afgerond; nieuwe jobs worden niet opgepakt.",
     "Runner pausiert. Laufende Jobs werden beendet; neue Jobs werden nicht angenommen.",
     "Runner en pause. Les jobs en cours se terminent ; les nouveaux jobs ne sont pas pris."},
    {"rui.ok.resumed", "Runner resumed.", "Runner hervat.", "Runner fortgesetzt.", "Le runner a repris."},
    {"rui.ok.preset", "Preset saved.", "Preset opgeslagen.", "Preset gespeichert.", "Preset enregistré."},
    {"rui.ok.presetDeleted", "Preset deleted.", "Preset verwijderd.", "Preset gelöscht.", "Preset supprimé."},

    {"rui.err.save", "Saving failed.", "Opslaan is mislukt.", "Speichern fehlgeschlagen.",
     "L’enregistrement a échoué."},
    {"rui.err.name", "The name may contain letters, digits, spaces, dots, dashes and underscores (max. 63).",
     "De naam mag letters, cijfers, spaties, punten, streepjes en underscores bevatten "
     "(max. 63).",
     "Der Name darf Buchstaben, Ziffern, Leerzeichen, Punkte, Bindestriche und Unterstriche "
     "enthalten (max. 63).",
     "Le nom peut contenir des lettres, des chiffres, des espaces, des points, des tirets et des "
     "tirets bas (63 max.)."},
    {"rui.err.concurrency", "Jobs at the same time must be between 1 and 64.",
     "Het aantal gelijktijdige jobs moet tussen 1 en 64 liggen.",
     "Die Zahl gleichzeitiger Jobs muss zwischen 1 und 64 liegen.",
     "Le nombre de jobs simultanés doit être compris entre 1 et 64."},
    {"rui.err.images", "Maximum cached images must be between 1 and 1000.",
     "Het maximale aantal bewaarde images moet tussen 1 en 1000 liggen.",
     "Die maximale Anzahl gespeicherter Images muss zwischen 1 und 1000 liegen.",
     "Le nombre maximal d’images en cache doit être compris entre 1 et 1000."},
    {"rui.err.limits", "Limits must be positive numbers.", "Limieten moeten positieve getallen zijn.",
     "Limits müssen positive Zahlen sein.", "Les limites doivent être des nombres positifs."},
    // This program's own text.
    {"rui.err.limitTimeout",
     "Maximum job duration: enter a whole number of minutes, or leave it empty to follow the pipeline.",
     "Maximale jobduur: vul een heel aantal minuten in, of laat het leeg om de pipeline te volgen.",
     "Maximale Jobdauer: gib eine ganze Zahl von Minuten ein oder lass das Feld leer, um der Pipeline zu "
     "folgen.",
     "Durée maximale d’un job : saisis un nombre entier de minutes, ou laisse vide pour suivre le "
     "pipeline."},
    // This program's own text.
    {"rui.err.limitCpus",
     "CPUs per job: enter a number up to 512 (such as 1.5), or leave it empty for no limit.",
     "CPU’s per job: vul een getal tot 512 in (zoals 1,5), of laat het leeg voor geen limiet.",
     "CPUs pro Job: gib eine Zahl bis 512 ein (etwa 1,5) oder lass das Feld leer für kein Limit.",
     "CPU par job : saisis un nombre jusqu’à 512 (par exemple 1,5), ou laisse vide pour aucune limite."},
    // This program's own text.
    {"rui.err.limitMemory", "Memory per job: enter a whole number of MB, or leave it empty for no limit.",
     "Geheugen per job: vul een heel aantal MB in, of laat het leeg voor geen limiet.",
     "Speicher pro Job: gib eine ganze Zahl in MB ein oder lass das Feld leer für kein Limit.",
     "Mémoire par job : saisis un nombre entier de Mo, ou laisse vide pour aucune limite."},
    // This program's own text.
    {"rui.err.limitPids", "Processes per job: enter a whole number, or leave it empty for no limit.",
     "Processen per job: vul een heel getal in, of laat het leeg voor geen limiet.",
     "Prozesse pro Job: gib eine ganze Zahl ein oder lass das Feld leer für kein Limit.",
     "Processus par job : saisis un nombre entier, ou laisse vide pour aucune limite."},
    // This program's own text.
    {"rui.err.limitDisk", "Disk budget: enter a whole number of GB, or leave it empty for no limit.",
     "Schijfbudget: vul een heel aantal GB in, of laat het leeg voor geen limiet.",
     "Plattenbudget: gib eine ganze Zahl in GB ein oder lass das Feld leer für kein Limit.",
     "Budget disque : saisis un nombre entier de Go, ou laisse vide pour aucune limite."},
    // This program's own text.
    {"rui.err.limitPruneCache",
     "Maximum job cache: enter a whole number of GB, or leave it empty for no limit.",
     "Maximale jobcache: vul een heel aantal GB in, of laat het leeg voor geen limiet.",
     "Maximaler Job-Cache: gib eine ganze Zahl in GB ein oder lass das Feld leer für kein Limit.",
     "Cache de job maximal : saisis un nombre entier de Go, ou laisse vide pour aucune limite."},
    {"rui.err.memory", "Memory per job must be at least 64 MB.",
     "Het geheugen per job moet minstens 64 MB zijn.",
     "Der Arbeitsspeicher pro Job muss mindestens 64 MB betragen.",
     "La mémoire par job doit être d’au moins 64 Mo."},
    {"rui.err.pull", "Unknown pull policy.", "Onbekend pull-beleid.", "Unbekannte Pull-Richtlinie.",
     "Politique de téléchargement inconnue."},
    {"rui.err.label", "Invalid label: %s", "Ongeldig label: %s", "Ungültiges Label: %s",
     "Étiquette invalide : %s"},
    {"rui.err.presetDup", "Preset %s appears twice.", "Preset %s staat er twee keer in.",
     "Preset %s kommt doppelt vor.", "Le preset %s apparaît deux fois."},
    {"rui.err.presetEmpty", "Preset %s: give an image, a Dockerfile or a base image.",
     "Preset %s: geef een image, een Dockerfile of een basisimage op.",
     "Preset %s: Gib ein Image, ein Dockerfile oder ein Basis-Image an.",
     "Preset %s : indique une image, un Dockerfile ou une image de base."},
    {"rui.err.presetBoth", "Preset %s: an image cannot be combined with a Dockerfile or base image.",
     "Preset %s: een image kan niet worden gecombineerd met een Dockerfile of basisimage.",
     "Preset %s: Ein Image lässt sich nicht mit einem Dockerfile oder Basis-Image kombinieren.",
     "Preset %s : une image ne peut pas être combinée avec un Dockerfile ou une image de base."},
    {"rui.err.presetFrom", "Preset %s: a base image alone only works for a built-in preset.",
     "Preset %s: een basisimage zonder image of Dockerfile werkt alleen voor een ingebouwde "
     "preset.",
     "Preset %s: Ein Basis-Image allein funktioniert nur bei einem eingebauten Preset.",
     "Preset %s : une image de base seule ne fonctionne que pour un preset intégré."},
    {"rui.err.presetDockerfile", "Preset %s: the Dockerfile needs a FROM line.",
     "Preset %s: de Dockerfile heeft een FROM-regel nodig.",
     "Preset %s: Das Dockerfile braucht eine FROM-Zeile.",
     "Preset %s : le Dockerfile doit contenir une ligne FROM."},
    {"rui.err.preset", "Preset %s is invalid: %s", "Preset %s is ongeldig: %s", "Preset %s ist ungültig: %s",
     "Le preset %s est invalide : %s"},
};

}  // namespace

// Hands out a view of the table, not a copy: the array has static storage, so the span stays valid
// for the whole run, and its length comes from the array, so a new row needs no count kept
// elsewhere. The "rui.err.preset" row has two %s, the preset's name first and the reason second,
// and the four languages keep that order; a translation that turned them round would show the
// reason as the name if they are filled by position. Bounds such as 1 to 64 jobs are plain words
// here, so a changed bound means editing all four languages.
std::span<const Entry> ruiNoticeEntries() { return kRuiNotice; }

}  // namespace vantrel::i18n
