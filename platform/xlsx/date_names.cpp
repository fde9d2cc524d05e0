/*
 * Holds one constant table of month and weekday names per language and picks one from a locale id.
 * The lookup masks the id to its low 16 bits, tests for the one country with a table of its own,
 * then goes by primary language alone, with English for the rest. The tables are built at compile
 * time and returned by reference, so a lookup allocates nothing and cannot fail.
 */
#include "platform/xlsx/date_names.h"

namespace platform::xlsx {
namespace {

// Names as LibreOffice Calc 7.4 shows them under each locale prefix.
constexpr DateNames kEnglish = {
    {"January", "February", "March", "April", "May", "June", "July", "August", "September",
     "October", "November", "December"},
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
};

// The split literals are needed: a \x escape takes every hex digit that follows, so the "c" of
// "cembre" would be read as part of \xA9. Before a letter such as "v" no split is needed. Short
// names vary in length, and those without a full stop are whole words.
constexpr DateNames kFrench = {
    {"janvier", "f\xC3\xA9vrier", "mars", "avril", "mai", "juin", "juillet", "ao\xC3\xBBt",
     "septembre", "octobre", "novembre", "d\xC3\xA9" "cembre"},
    {"janv.", "f\xC3\xA9vr.", "mars", "avr.", "mai", "juin", "juil.", "ao\xC3\xBBt", "sept.",
     "oct.", "nov.", "d\xC3\xA9" "c."},
    {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"},
    {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."},
};

// Must stay above the Austrian table, which copies its weekday arrays. As in every table here, a
// missing name would still compile and leave a null pointer at the end of its array.
constexpr DateNames kGerman = {
    {"Januar", "Februar", "M\xC3\xA4rz", "April", "Mai", "Juni", "Juli", "August", "September",
     "Oktober", "November", "Dezember"},
    {"Jan", "Feb", "M\xC3\xA4r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"},
    {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"},
    {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"},
};

// Austrian German says "Jänner".
constexpr DateNames kAustrianGerman = {
    {"J\xC3\xA4nner", "Februar", "M\xC3\xA4rz", "April", "Mai", "Juni", "Juli", "August",
     "September", "Oktober", "November", "Dezember"},
    {"J\xC3\xA4n", "Feb", "M\xC3\xA4r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov",
     "Dez"},
    kGerman.days,
    kGerman.shortDays,
};

// "b" is a hex digit too, hence the splits in the Saturday names.
constexpr DateNames kSpanish = {
    {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre",
     "octubre", "noviembre", "diciembre"},
    {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"},
    {"domingo", "lunes", "martes", "mi\xC3\xA9rcoles", "jueves", "viernes", "s\xC3\xA1" "bado"},
    {"dom", "lun", "mar", "mi\xC3\xA9", "jue", "vie", "s\xC3\xA1" "b"},
};

// The accented weekdays need no split, as the escape ends the literal.
constexpr DateNames kItalian = {
    {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto",
     "settembre", "ottobre", "novembre", "dicembre"},
    {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"},
    {"domenica", "luned\xC3\xAC", "marted\xC3\xAC", "mercoled\xC3\xAC", "gioved\xC3\xAC",
     "venerd\xC3\xAC", "sabato"},
    {"dom", "lun", "mar", "mer", "gio", "ven", "sab"},
};

// Short weekdays have two letters here, as in German, so callers can't count on three.
constexpr DateNames kDutch = {
    {"januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus", "september",
     "oktober", "november", "december"},
    {"jan", "feb", "mrt", "apr", "mei", "jun", "jul", "aug", "sep", "okt", "nov", "dec"},
    {"zondag", "maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag"},
    {"zo", "ma", "di", "wo", "do", "vr", "za"},
};

// "ter\xC3\xA7" is split before "a", a hex digit, while "mar\xC3\xA7o" can stay whole.
constexpr DateNames kPortuguese = {
    {"janeiro", "fevereiro", "mar\xC3\xA7o", "abril", "maio", "junho", "julho", "agosto",
     "setembro", "outubro", "novembro", "dezembro"},
    {"jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out", "nov", "dez"},
    {"domingo", "segunda-feira", "ter\xC3\xA7" "a-feira", "quarta-feira", "quinta-feira",
     "sexta-feira", "s\xC3\xA1" "bado"},
    {"dom", "seg", "ter", "qua", "qui", "sex", "s\xC3\xA1" "b"},
};

}  // namespace

const DateNames& DateNamesFor(uint32_t localeId) {
  const uint32_t locale = localeId & 0xFFFF;
  // Has to come before the switch: 0x0C07 & 0x3FF is 0x07, which would pick the German table.
  if (locale == 0x0C07) return kAustrianGerman;
  // 0x040C and 0x080C both reduce to 0x0C, so every country variant of French shares one table.
  switch (locale & 0x3FF) {  // the primary language; the sublanguage above it is the country
    case 0x07:
      return kGerman;
    case 0x0A:
      return kSpanish;
    case 0x0C:
      return kFrench;
    case 0x10:
      return kItalian;
    case 0x13:
      return kDutch;
    case 0x16:
      return kPortuguese;
    // Also taken by id 0, which names no language.
    default:
      return kEnglish;
  }
}

const DateNames& EnglishDateNames() { return kEnglish; }

}  // namespace platform::xlsx
