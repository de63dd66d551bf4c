# The page-script join on small modules: what it writes, and each module set it refuses.
#   cmake -DJOIN=join_page_script.cmake -DWORK=<empty folder> -P join_page_script_test.cmake
cmake_minimum_required(VERSION 3.25)

set(failed "")

# Writes the modules of a case: each argument is "file.js=text", with @ for each semicolon (a
# CMake list cannot hold one).
function(write_modules dir)
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  set(paths "")
  foreach(spec IN LISTS ARGN)
    string(FIND "${spec}" "=" eq)
    string(SUBSTRING "${spec}" 0 ${eq} name)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${spec}" ${from} -1 text)
    string(REPLACE "@" ";" text "${text}")
    file(WRITE "${dir}/${name}" "${text}")
    list(APPEND paths "${dir}/${name}")
  endforeach()
  list(JOIN paths "|" joined)
  set(modules "${joined}" PARENT_SCOPE)
endfunction()

# ARGN: the parameters of the joined function, if any.
function(run_join dir modules)
  list(JOIN ARGN "|" params)
  execute_process(COMMAND ${CMAKE_COMMAND} -DOUT=${dir}/out.js -DMARK=test -DONCE=
                          "-DMODULES=${modules}" "-DPARAMS=${params}" -P ${JOIN}
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  set(rc "${rc}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# A joined scope: the imports' lines stay empty, `export` goes, the modules follow each other
# on lines of their own, and a line that only begins with the word import or export is code.
set(dir "${WORK}/joins")
write_modules("${dir}"
  "a.js=// a\nexport const one = 1@\nexport function two() { return one + 1@ }\nexport class Three{}\n// no line break after this"
  "b.js=import { one,\n  two, Three } from './a.js'@\n\nexportAll(one + two(), Three)@\nimportant()@\n")
run_join("${dir}" "${modules}")
set(want "/*velkor-vadidu:test*/\n(function () {\n'use strict';\n// a\nconst one = 1;\nfunction two() { return one + 1; }\nclass Three{}\n// no line break after this\n\n\n\nexportAll(one + two(), Three);\nimportant();\n})();\n")
if(NOT rc EQUAL 0)
  string(APPEND failed "the join refused two sound modules:\n${err}\n")
else()
  file(READ "${dir}/out.js" got)
  if(NOT got STREQUAL want)
    string(APPEND failed "the joined text is\n${got}\ninstead of\n${want}\n")
  endif()
  file(READ "${dir}/out.js.names" names)
  if(NOT names STREQUAL "Three\none\ntwo\n")
    string(APPEND failed "the names beside the joined text are\n${names}\n")
  endif()
  file(READ "${dir}/out.js.parts" parts)
  if(NOT parts STREQUAL "4\t${dir}/a.js\n9\t${dir}/b.js\n")
    string(APPEND failed "the part map beside the joined text is\n${parts}\n")
  endif()
endif()

# A joined function of parameters: the text ends with the function, for the host to call.
set(dir "${WORK}/params")
write_modules("${dir}"
  "a.js=// the host's key\nexport const KEY = key@\n"
  "b.js=import { KEY } from './a.js'@\nconsole.log(KEY, cfg.on)@\n")
run_join("${dir}" "${modules}" key cfg)
set(want "/*velkor-vadidu:test*/\n(function (key, cfg) {\n'use strict';\n// the host's key\nconst KEY = key;\n\nconsole.log(KEY, cfg.on);\n})")
if(NOT rc EQUAL 0)
  string(APPEND failed "the join refused sound modules of two parameters:\n${err}\n")
else()
  file(READ "${dir}/out.js" got)
  if(NOT got STREQUAL want)
    string(APPEND failed "the joined function is\n${got}\ninstead of\n${want}\n")
  endif()
endif()

# Each refused module set: the modules, then the words the refusal must hold; a title that
# ends in "(key)" joins the modules as a function of the parameter key.
set(cases
  "unknown import|a.js=export const one = 1@\n|b.js=import { one, none } from './a.js'@\nconsole.log(one, none)@\n|b.js: imports none from a.js, which exports no such name"
  "import from the wrong file|a.js=export const one = 1@\n|c.js=export const two = 2@\n|b.js=import { one, two } from './a.js'@\nconsole.log(one, two)@\n|imports two from a.js, but c.js exports it"
  "import from a file not joined|a.js=export const one = 1@\n|b.js=import { one } from './z.js'@\nconsole.log(one)@\n|z.js is not one of the files joined with b.js"
  "exported twice|a.js=export const one = 1@\n|c.js=export function one() {}\n|b.js=import { one } from './a.js'@\nconsole.log(one)@\n|one is exported by both a.js and c.js"
  "declared twice|a.js=export const one = 1@\nconst spare = 2@\nconsole.log(spare)@\n|b.js=import { one } from './a.js'@\nfunction spare() { return one@ }\nspare()@\n|b.js and a.js both declare spare at their top"
  "imported and declared|a.js=export const one = 1@\n|b.js=import { one } from './a.js'@\nlet one = 2@\nconsole.log(one)@\n|one is imported and also declared at its top"
  "export nobody imports|a.js=export const one = 1@\nexport const two = 2@\n|b.js=import { one } from './a.js'@\nconsole.log(one)@\n|a.js exports two, which no file imports"
  "renamed import|a.js=export const one = 1@\n|b.js=import { one as uno } from './a.js'@\nconsole.log(uno)@\n|'one as uno' cannot be joined"
  "namespace import|a.js=export const one = 1@\n|b.js=\nimport * as a from './a.js'@\nconsole.log(a.one)@\n|b.js:2: the join reads only imports of the form"
  "export list|a.js=const one = 1@\nexport { one }@\n|b.js=import { one } from './a.js'@\nconsole.log(one)@\n|a.js:2: the join reads only export on a function, const, let or class declaration"
  "default export|a.js=export default 1@\n|b.js=console.log(1)@\n|a.js:1: the join reads only export on a function"
  "destructured declaration|a.js=const { x, y } = globalThis@\nconsole.log(x, y)@\n|a top-level declaration the join cannot read"
  "a parameter no module reads (key)|a.js=// key is not read here\n/* nor key */\nconsole.log(obj.key, keys)@\n|no module reads the parameter key"
  "a parameter a module declares (key)|a.js=console.log(key)@\n|b.js=function key() {}\n|b.js declares key at its top, which is a parameter"
)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields title)
  list(POP_BACK fields expected)
  write_modules("${WORK}/refused" ${fields})
  if(title MATCHES "\\(key\\)$")
    run_join("${WORK}/refused" "${modules}" key)
  else()
    run_join("${WORK}/refused" "${modules}")
  endif()
  string(REPLACE "\n" " " flat "${err}")
  string(REGEX REPLACE " +" " " flat "${flat}")
  if(rc EQUAL 0)
    string(APPEND failed "${title}: joined instead of refused\n")
  elseif(NOT flat MATCHES "cannot be joined")
    string(APPEND failed "${title}: the refusal does not say the script cannot be joined:\n${err}\n")
  else()
    string(FIND "${flat}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND failed "${title}: the refusal lacks \"${expected}\":\n${err}\n")
    endif()
  endif()
  if(EXISTS "${WORK}/refused/out.js")
    string(APPEND failed "${title}: a refused join still wrote its script\n")
  endif()
endforeach()

if(NOT failed STREQUAL "")
  message(FATAL_ERROR "${failed}")
endif()
