# Copies the program into a sample tree (this project's own sources), runs it there and shows
# the manifest it wrote. Called as: cmake -DPROGRAM=... -DSOURCES=... -DTREE=... -P demo.cmake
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
