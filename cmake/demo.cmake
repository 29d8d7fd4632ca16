# Copies the program into a sample tree (this project's own sources), runs it there and shows
# the manifest it wrote; then changes the tree and shows mftcheck finding each change.
# Called as: cmake -DPROGRAM=... -DCHECKER=... -DSOURCES=... -DTREE=... -P demo.cmake
file(REMOVE_RECURSE "${TREE}")
foreach(folder IN ITEMS app commands digest format pipeline platform read walk)
  file(COPY "${SOURCES}/${folder}" DESTINATION "${TREE}")
endforeach()
file(COPY "${PROGRAM}" DESTINATION "${TREE}")
get_filename_component(name "${PROGRAM}" NAME)
# Leaves one folder and one file out of the manifest.
file(WRITE "${TREE}/updates2_deny.txt" "platform\nformat/text.cpp\n")

# Started from another folder: the program writes beside itself, wherever it is run from.
execute_process(COMMAND "${TREE}/${name}" WORKING_DIRECTORY "${SOURCES}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${name} exited with status ${status}")
endif()

file(READ "${TREE}/updates2.mft" manifest)
string(ASCII 1 separator)
string(REPLACE "${separator}" " | " manifest "${manifest}")
string(REPLACE "\r\n" "\n" manifest "${manifest}")
message("${name} wrote ${TREE}/updates2.mft (exit status 0), leaving out what\n"
        "updates2_deny.txt names: the folder platform and the file format/text.cpp.\n"
        "Each line: path, 0x01, MD5, 0x01, CR LF; shown here with 0x01 as ' | ':\n\n${manifest}")

# Runs mftcheck on the tree and shows what it says (differences on standard output, the summary
# on standard error) and its exit status, which must be the one expected.
function(check_tree expected)
  execute_process(COMMAND "${CHECKER}" "${TREE}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE differences ERROR_VARIABLE summary)
  message("$ mftcheck ${TREE}\n${differences}${summary}(exit status ${status})\n")
  if(NOT status EQUAL expected)
    message(FATAL_ERROR "mftcheck exited with status ${status}, not ${expected}")
  endif()
endfunction()

message("mftcheck on the tree as written: no differences.\n")
check_tree(0)

file(APPEND "${TREE}/digest/md5.cpp" "// One line more.\n")
file(REMOVE "${TREE}/digest/md5.h")
file(WRITE "${TREE}/digest/notes.txt" "A file the manifest does not list.\n")
message("Then digest/md5.cpp is edited, digest/md5.h deleted and digest/notes.txt added:\n")
check_tree(1)
