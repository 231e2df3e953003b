# Fails unless each library needs no shared library beyond the C and C++
# runtimes (and the sanitizers' in that build): what the API and the tool
# link for file formats stays out of them.
set(allowed "^(libc|libm|libstdc\\+\\+|libgcc_s|libpthread|libdl|ld-linux-x86-64|libasan|libubsan)\\.so")
foreach(path IN ITEMS ${BREVAST} ${ONDREL})
  execute_process(COMMAND ${OBJDUMP} -p ${path} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${path}")
  endif()
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${listing}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE "NEEDED +" "" name "${entry}")
    if(NOT name MATCHES "${allowed}")
      message(FATAL_ERROR "${path} needs ${name}")
    endif()
  endforeach()
  message(STATUS "${path}: ${needed}")
endforeach()
