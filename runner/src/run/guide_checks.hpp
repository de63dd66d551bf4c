#pragma once
// What a run with guide languages checks before any engine starts: that every guide test has
// its texts in every language asked for, and that no test's artefact folder could be taken for
// a language folder.
#include <cstddef>
#include <optional>
#include <vector>

#include "failure.hpp"
#include "guide/lang.hpp"
#include "run/selection.hpp"

namespace velkor::run {

/// Loads the guide texts of every selected test that is not skipped for every language of
/// `langs` (the entry that stands for no language left out) and lists every problem of every
/// test in one failure: "the guide texts are not ready for --lang {codes}; nothing was run:…".
/// Nothing is loaded without languages.
std::optional<runner::RunFailure> check_guide_langs(
    const std::vector<SelectedTest>& selection,
    const std::vector<std::optional<guide::Lang>>& langs);

/// With more than one language the artefacts go to <out>/<lang>/<id>: the first selected test
/// (skipped ones included) whose id is "en", "es" or "pl" is refused.
std::optional<runner::RunFailure> check_lang_folder_clash(
    const std::vector<SelectedTest>& selection, std::size_t lang_count);

}  // namespace velkor::run
