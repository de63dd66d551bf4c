/*
 * Supplies the wording of guides and turns run data into short guide texts. The functions pick a
 * language's row from one constant table, and its templates are completed by fill_placeholders,
 * which copies values in without reading them again. Titles and captions are first flattened to
 * one line, and blank results are then replaced by a numbered step title or dropped. Nothing here
 * changes the report or keeps state between calls.
 */
#include "guide/strings.hpp"

#include <utf8proc.h>

#include "util/unicode.hpp"

namespace velkor::guide {
namespace {

// Rows are picked by the numeric value of Lang, so their order must follow that enum. The entries
// are positional: a text added to GuideStrings needs its place in every row, or the later texts
// shift into the wrong fields. Placeholder names such as {name} stay untranslated, because callers
// fill them by these exact keys; a misspelt one would appear literally in the guide.
const GuideStrings kStrings[] = {
    {
        "en",
        "English",
        "Step",
        "Warning.",
        "This walkthrough did not complete: step {n} failed. Do not publish this guide as it is.",
        "This walkthrough did not complete: the test failed. Do not publish this guide as it is.",
        "Screenshot",
        "Result",
        "Final result",
        "No final screenshot was recorded.",
        "Watch the recording",
        "This step failed.",
        "Screenshots are not available: the browser engine of this run does not render pages.",
        "Watch the video",
        "Subtitles",
        "A video of this guide and its subtitles were recorded: {files} (in the run folder).",
        "click «{name}»",
        "double-click «{name}»",
        "type «{text}» into «{name}»",
        "select «{values}» in «{name}»",
        "press «{key}»",
        "press «{key}» in «{name}»",
        "go to {url}",
        "back",
        "forward",
        "reload",
        "type your password in «{name}»",
        "type the value in «{name}»",
        {"pass"},
    },
    {
        "es",
        "español",
        "Paso",
        "Aviso.",
        "Este recorrido no se completó: falló el paso {n}. No publiques esta guía tal como está.",
        "Este recorrido no se completó: la prueba falló. No publiques esta guía tal como está.",
        "Captura de pantalla",
        "Resultado",
        "Resultado final",
        "No se guardó ninguna captura final.",
        "Ver la grabación",
        "Este paso falló.",
        "No hay capturas de pantalla: el motor del navegador de esta ejecución no dibuja páginas.",
        "Ver el vídeo",
        "Subtítulos",
        "Se grabó un vídeo de esta guía con sus subtítulos: {files} (en la carpeta de la "
        "ejecución).",
        "haz clic en «{name}»",
        "haz doble clic en «{name}»",
        "escribe «{text}» en «{name}»",
        "selecciona «{values}» en «{name}»",
        "pulsa «{key}»",
        "pulsa «{key}» en «{name}»",
        "ve a {url}",
        "vuelve atrás",
        "avanza",
        "recarga la página",
        "escribe tu contraseña en «{name}»",
        "escribe el valor en «{name}»",
        {"pass", "contraseñ", "clave"},
    },
    {
        "pl",
        "polski",
        "Krok",
        "Ostrzeżenie.",
        "Ten scenariusz nie został ukończony: krok {n} zakończył się błędem. Nie publikuj tego "
        "przewodnika w obecnej postaci.",
        "Ten scenariusz nie został ukończony: test zakończył się błędem. Nie publikuj tego "
        "przewodnika w obecnej postaci.",
        "Zrzut ekranu",
        "Wynik",
        "Wynik końcowy",
        "Nie zapisano końcowego zrzutu ekranu.",
        "Obejrzyj nagranie",
        "Ten krok zakończył się błędem.",
        "Zrzuty ekranu są niedostępne: silnik przeglądarki w tym uruchomieniu nie wyświetla "
        "stron.",
        "Obejrzyj film",
        "Napisy",
        "Nagrano film z tego przewodnika wraz z napisami: {files} (w folderze uruchomienia).",
        "kliknij «{name}»",
        "kliknij dwukrotnie «{name}»",
        "wpisz «{text}» w polu «{name}»",
        "wybierz «{values}» w polu «{name}»",
        "naciśnij «{key}»",
        "naciśnij «{key}» w polu «{name}»",
        "przejdź do {url}",
        "wróć",
        "przejdź dalej",
        "odśwież stronę",
        "wpisz swoje hasło w polu «{name}»",
        "wpisz wartość w polu «{name}»",
        {"pass", "hasł", "haslo"},
    },
};

// The full upper-case mapping of the characters whose upper case is more than one character
// (utf8proc gives only the simple one-to-one mapping).
bool append_full_upper(std::string& out, char32_t c) {
  // On true the replacement is already appended; on false the output is untouched and the caller
  // must append the character itself.
  switch (c) {
    case 0xDF:  // ß
      out += "SS";
      return true;
    case 0x149:  // ŉ
      // The two escaped bytes are U+02BC in UTF-8. The N after them is no hex digit, so it ends
      // the escape and stands as a plain letter.
      out += "\xCA\xBCN";
      return true;
    case 0xFB00:
      out += "FF";
      return true;
    case 0xFB01:
      out += "FI";
      return true;
    case 0xFB02:
      out += "FL";
      return true;
    case 0xFB03:
      out += "FFI";
      return true;
    case 0xFB04:
      out += "FFL";
      return true;
    case 0xFB05:
    case 0xFB06:
      out += "ST";
      return true;
    default:
      return false;
  }
}

}  // namespace

const GuideStrings& guide_strings(Lang lang) {
  // There is no range check, so a new Lang value needs its table row before it is used here.
  return kStrings[static_cast<int>(lang)];
}

Lang guide_lang_of(const model::Report& report) {
  if (!report.guide) return Lang::en;
  return parse_lang(report.guide->lang).value_or(Lang::en);
}

// Goes through the template once from left to right, copying plain text up to each brace and then
// trying the pairs in order. An inserted value is never scanned, so a typed text that itself reads
// "{name}" reaches the caption unchanged.
std::string fill_placeholders(
    std::string_view tmpl,
    const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string out;
  out.reserve(tmpl.size());
  std::size_t i = 0;
  while (i < tmpl.size()) {
    const auto brace = tmpl.find('{', i);
    if (brace == std::string_view::npos) {
      out.append(tmpl.substr(i));
      break;
    }
    out.append(tmpl.substr(i, brace - i));
    i = brace + 1;
    bool matched = false;
    for (const auto& [key, value] : pairs) {
      // The closing brace must follow the key directly, so key "n" does not match "{name}". The
      // length test comes first and keeps the index inside the template when it ends right after
      // the key.
      if (tmpl.substr(i).starts_with(key) && i + key.size() < tmpl.size() &&
          tmpl[i + key.size()] == '}') {
        out.append(value);
        i += key.size() + 1;
        matched = true;
        break;
      }
    }
    // Only the brace is written and the scan resumes just behind it, so a placeholder nested in an
    // unknown one is still filled: "{x{n}}" with n = 3 gives "{x3}".
    if (!matched) out += '{';
  }
  return out;
}

std::string caption_with_value(Lang lang, bool password_field, std::string_view name) {
  const auto& s = guide_strings(lang);
  return fill_placeholders(password_field ? s.type_password : s.type_value, {{"name", name}});
}

std::string one_line_text(std::string_view text) {
  std::string out(text);
  // The replacement is one for one, so a CR LF pair inside the text leaves two spaces.
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return std::string(util::trim_white_space(out));
}

std::string step_title(const model::Step& step, Lang lang,
                       const std::map<std::string, std::string>& step_titles) {
  auto entry = step_titles.find(step.name);
  if (entry == step_titles.end()) {
    entry = step_titles.find(std::string(util::trim_white_space(step.name)));
  }
  // A blank entry in the titles still wins over the step's name, and the result is then the
  // numbered title: step 2 in Spanish becomes "Paso 2".
  std::string title = one_line_text(entry != step_titles.end() ? entry->second : step.name);
  if (title.empty()) {
    title = std::string(guide_strings(lang).step) + " " + std::to_string(step.index);
  }
  return title;
}

std::optional<std::string> action_caption(const model::Action& action) {
  // The choice goes by presence, not content, so a blank guideCaption suppresses the action's
  // caption altogether.
  const std::optional<std::string>& source =
      action.guideCaption ? action.guideCaption : action.caption;
  if (!source) return std::nullopt;
  const std::string line(util::trim_white_space(one_line_text(util::trim_white_space(*source))));
  // Must come before the first character is read, since decoding needs at least one.
  if (line.empty()) return std::nullopt;
  std::size_t pos = 0;
  const char32_t first = util::next_scalar(line, pos);
  std::string out;
  // The multi-character mapping is tried first, because utf8proc_toupper can return only one code
  // point: a leading "ß" becomes "SS". A character without an upper case, such as a digit or «,
  // comes back as it was.
  if (!append_full_upper(out, first)) {
    util::append_scalar(
        out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(first))));
  }
  // next_scalar has moved pos past the first character, however many bytes it took, so the rest is
  // copied byte for byte: "haz clic en «OK»" gives "Haz clic en «OK»".
  out.append(line, pos, std::string::npos);
  return out;
}

std::optional<std::string> guide_warning(const model::Report& report, Lang lang) {
  if (report.status != model::RunStatus::failed) return std::nullopt;
  const auto& s = guide_strings(lang);
  for (const auto& step : report.steps) {
    if (step.status == model::RunStatus::failed) {
      // The view of the number's temporary string is valid until the full expression ends, and by
      // then fill_placeholders has copied the digits into its own result.
      return fill_placeholders(s.failed_step_warning, {{"n", std::to_string(step.index)}});
    }
  }
  // Reached when the run failed though no step is marked failed, so there is no index to name.
  return std::string(s.failed_test_warning);
}

}  // namespace velkor::guide
