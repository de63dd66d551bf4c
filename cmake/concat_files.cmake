# Joins text files into one, in the order given: cmake -DIN="a|b|c" -DOUT=file -P concat_files.cmake
string(REPLACE "|" ";" parts "${IN}")
set(text "")
foreach(part ${parts})
  file(READ ${part} chunk)
  string(APPEND text "${chunk}")
endforeach()
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
