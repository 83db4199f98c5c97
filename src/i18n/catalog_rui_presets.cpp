// The image preset table and form, and the page foot.

#include "i18n/catalog_families.h"

namespace vantrel::i18n {
namespace {

// Fixed texts, every entry's: do not reword.
constexpr Entry kRuiPresets[] = {
    // key, en, nl, de, fr
    {"rui.presets", "Image presets", "Image-presets", "Image-Presets", "Presets d’image"},
    {"rui.presetsLead",
     "Aliases such as vantrel/node that a job can use as image. Built-in presets are Dockerfiles "
     "that are built locally on first use; add your own as an image or a Dockerfile.",
     "Aliassen zoals vantrel/node die een job als image kan gebruiken. Ingebouwde presets zijn "
     "Dockerfiles die bij het eerste gebruik lokaal worden gebouwd; voeg je eigen toe als image "
     "of als Dockerfile.",
     "Aliase wie vantrel/node, die ein Job als Image verwenden kann. Eingebaute Presets sind "
     "Dockerfiles, die bei der ersten Verwendung lokal gebaut werden; füge eigene als Image oder "
     "Dockerfile hinzu.",
     "Des alias comme vantrel/node qu’un job peut utiliser comme image. Les presets intégrés "
     "sont des Dockerfiles construits localement à la première utilisation ; ajoute les tiens "
     "sous forme d’image ou de Dockerfile."},
    {"rui.col.alias", "Alias", "Alias", "Alias", "Alias"},
    {"rui.col.base", "Based on", "Gebaseerd op", "Basiert auf", "Basé sur"},
    {"rui.col.kind", "Source", "Bron", "Quelle", "Source"},
    {"rui.kind.builtin", "built-in", "ingebouwd", "eingebaut", "intégré"},
    {"rui.kind.own", "own", "eigen", "eigenes", "personnel"},
    {"rui.presetDelAsk", "Delete this preset? Jobs that use it fail until you add it again.",
     "Deze preset verwijderen? Jobs die hem gebruiken, mislukken tot je hem opnieuw toevoegt.",
     "Dieses Preset löschen? Jobs, die es verwenden, schlagen fehl, bis du es wieder hinzufügst.",
     "Supprimer ce preset ? Les jobs qui l’utilisent échouent jusqu’à ce que tu l’ajoutes de "
     "nouveau."},
    {"rui.delete", "Delete", "Verwijderen", "Löschen", "Supprimer"},

    {"rui.presetAdd", "Add or change a preset", "Preset toevoegen of wijzigen",
     "Preset hinzufügen oder ändern", "Ajouter ou modifier un preset"},
    {"rui.f.alias", "Alias", "Alias", "Alias", "Alias"},
    {"rui.h.alias", "Lowercase with a slash, for example team/tools. A built-in name replaces that preset.",
     "Kleine letters met een schuine streep, bijvoorbeeld team/tools. Een ingebouwde naam "
     "vervangt die preset.",
     "Kleinbuchstaben mit einem Schrägstrich, zum Beispiel team/tools. Ein eingebauter Name "
     "ersetzt dieses Preset.",
     "En minuscules avec une barre oblique, par exemple team/tools. Un nom intégré remplace ce "
     "preset."},
    {"rui.f.image", "Image", "Image", "Image", "Image"},
    {"rui.h.image", "Use this image as is (no build). Leave empty for a Dockerfile.",
     "Gebruik deze image zoals hij is (geen build). Laat leeg voor een Dockerfile.",
     "Dieses Image unverändert verwenden (kein Build). Für ein Dockerfile leer lassen.",
     "Utilise cette image telle quelle (sans build). Laisse vide pour un Dockerfile."},
    {"rui.f.from", "Base image (FROM)", "Basisimage (FROM)", "Basis-Image (FROM)", "Image de base (FROM)"},
    {"rui.h.from", "Replaces the first FROM of the Dockerfile or of a built-in preset.",
     "Vervangt de eerste FROM van de Dockerfile of van een ingebouwde preset.",
     "Ersetzt das erste FROM des Dockerfiles oder eines eingebauten Presets.",
     "Remplace le premier FROM du Dockerfile ou d’un preset intégré."},
    {"rui.f.note", "Note", "Notitie", "Notiz", "Note"},
    {"rui.f.dockerfile", "Dockerfile", "Dockerfile", "Dockerfile", "Dockerfile"},
    {"rui.h.dockerfile", "Built once and reused while the Dockerfile stays the same.",
     "Eén keer gebouwd en hergebruikt zolang de Dockerfile niet verandert.",
     "Wird einmal gebaut und wiederverwendet, solange das Dockerfile gleich bleibt.",
     "Construit une fois et réutilisé tant que le Dockerfile ne change pas."},
    {"rui.presetSave", "Save preset", "Preset opslaan", "Preset speichern", "Enregistrer le preset"},

    // Page foot.
    {"rui.docsLead",
     "Everything here is also available through the API:", "Alles hier is ook beschikbaar via de API:",
     "Alles hier ist auch über die API verfügbar:", "Tout ceci est aussi disponible via l’API :"},
    {"rui.docs", "Documentation", "Documentatie", "Dokumentation", "Documentation"},
};

}  // namespace

// The rows are reached through this span alone, as the array is local to this source file. Rows
// are positional: the key, then en, nl, de and fr, so a text that is the same everywhere, such as
// "Dockerfile", is still written four times to keep the columns in place. Long texts are adjacent
// literals that the compiler joins, as in the Dutch "rui.h.alias", where the space after "naam"
// keeps it apart from "vervangt". A comma forgotten between two languages would join them the same
// way, into one text. No text in this table has a placeholder.
std::span<const Entry> ruiPresetsEntries() { return kRuiPresets; }

}  // namespace vantrel::i18n
