# Turns one SQL file into a C++ raw string literal, to be #included where the
# text is needed:  cmake -DINPUT=a.sql -DOUTPUT=a.sql.inc -P embed_sql.cmake
file(READ "${INPUT}" content)
set(delimiter "corvane_sql")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}.tmp" "R\"${delimiter}(${content})${delimiter}\"\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
