# One page of the HTML reference from its Markdown, run by cmake -P:
#   cmake -D CMARK=<cmark-gfm> -D INPUT=<page.md> -D OUTPUT=<page.html> -P html_page.cmake
# cmark-gfm with tables and autolinks gives the body; links to the other
# pages (x.md, x.md#anchor) become links to their HTML (x.html, x.html#anchor),
# and each heading gets the id GitHub gives it, so those anchors lead there.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMARK} --extension table --extension autolink ${INPUT}
  OUTPUT_VARIABLE body COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "href=\"([^\":#]*)\\.md([\"#])" "href=\"\\1.html\\2" body "${body}")

# GitHub's heading ids: the heading's text without markup, in lower case,
# without punctuation, spaces as hyphens; a repeated id gets -1, -2, ...
set(page "")
set(ids "")
set(title "")
while(body MATCHES "<h[1-6]>[^\n]*</h[1-6]>")
  set(heading "${CMAKE_MATCH_0}")
  string(FIND "${body}" "${heading}" at)
  string(SUBSTRING "${body}" 0 ${at} before)
  string(LENGTH "${heading}" length)
  math(EXPR after "${at} + ${length}")
  string(SUBSTRING "${body}" ${after} -1 body)
  string(REGEX REPLACE "<[^>]*>" "" text "${heading}")
  if(title STREQUAL "")
    set(title "${text}")
  endif()
  string(REGEX REPLACE "&#?[a-zA-Z0-9]+;" "" id "${text}")
  string(TOLOWER "${id}" id)
  string(REGEX REPLACE "[^a-z0-9 _-]" "" id "${id}")
  string(REPLACE " " "-" id "${id}")
  set(unique "${id}")
  set(count 0)
  while(unique IN_LIST ids)
    math(EXPR count "${count} + 1")
    set(unique "${id}-${count}")
  endwhile()
  list(APPEND ids "${unique}")
  string(REGEX REPLACE "^<h([1-6])>" "<h\\1 id=\"${unique}\">" heading "${heading}")
  string(APPEND page "${before}${heading}")
endwhile()
string(APPEND page "${body}")

file(WRITE ${OUTPUT} "<!DOCTYPE html>
<html>
<head>
<meta charset=\"utf-8\">
<title>${title}</title>
</head>
<body>
${page}</body>
</html>
")
