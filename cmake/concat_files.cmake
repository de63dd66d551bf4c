# Joins text files into one, in the order given: cmake -DIN="a|b|c" -DOUT=file -P concat_files.cmake
# Beside it, file.parts tells where each part begins ("{first line}<TAB>{part}" per line), so
# that a finding in the joined text can be told in the file it came from (scripts/lint-js).
string(REPLACE "|" ";" parts "${IN}")
set(text "")
set(map "")
set(line 1)
foreach(part ${parts})
  file(READ ${part} chunk)
  string(APPEND map "${line}\t${part}\n")
  string(REGEX MATCHALL "\n" breaks "${chunk}")
  list(LENGTH breaks count)
  math(EXPR line "${line} + ${count}")
  string(APPEND text "${chunk}")
endforeach()
file(WRITE ${OUT}.tmp "${text}")
file(WRITE ${OUT}.parts "${map}")
file(RENAME ${OUT}.tmp ${OUT})
