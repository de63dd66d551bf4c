#pragma once
// The member names the program itself writes in what it answers a script: the fields of its
// tools' answers, of the page library's answers and of the records it hands back.
#include <string_view>

namespace velkor::project {

/// Whether `name` is one of the member names of six or more letters that the program writes in
/// its answers to a script (shorter names cannot hold the beginning of a secret). A name a page,
/// a server or a script makes is not one of them unless it happens to be spelled like one.
bool is_answer_member_name(std::string_view name);

}  // namespace velkor::project
