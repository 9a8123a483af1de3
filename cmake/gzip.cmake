# cmake -DIN=file -DOUT=file.gz -P gzip.cmake: compresses IN into OUT with
# gzip -9n (no name or time stamp in the header, so the output depends on
# the content alone).
execute_process(COMMAND gzip -9 -n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip ${IN} failed: ${result}")
endif()
