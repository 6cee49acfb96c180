# cmake -D PROGRAM=... -D NAME=... -D SUBCOMMANDS=... -D HELP2MAN=... -D OUTPUT=...gz -P man_page.cmake
# Writes PROGRAM's manual page with help2man from its --help and --version,
# plus one section per subcommand holding "PROGRAM SUBCOMMAND --help" as the
# program prints it; compressed as Debian wants (gzip -9n).
get_filename_component(program_name ${PROGRAM} NAME)
string(REGEX REPLACE "\\.gz$" "" page ${OUTPUT})
set(include_file ${page}.h2m)
set(include_option)
file(WRITE ${include_file} "")
foreach(subcommand IN LISTS SUBCOMMANDS)
  execute_process(COMMAND ${PROGRAM} ${subcommand} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program_name} ${subcommand} --help ended with ${status}")
  endif()
  # Text for roff: a backslash is written \e, and a line must not start a request.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  file(APPEND ${include_file} "[SUBCOMMAND ${subcommand}]\n.nf\n${help}.fi\n\n")
  set(include_option --include=${include_file})
endforeach()
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --name=${NAME} ${include_option} --output=${page} ${PROGRAM}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND gzip -9n -c ${page} OUTPUT_FILE ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
