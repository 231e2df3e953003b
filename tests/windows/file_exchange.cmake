# Files written on Linux read the same on Windows and the other way round:
# each side writes its exchange files, then reads the other's and compares
# them with what the other side read of them (tests/abi/exports_acceptance.c).
if(NOT EXISTS "${NATIVE}")
  message(FATAL_ERROR "the Linux test program ${NATIVE} is missing: build the release preset first "
                      "(or set OSKEL_NATIVE_EXPORTS_PROGRAM)")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/linux ${WORK}/windows)
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}")
  endif()
endfunction()
step(${NATIVE} write ${WORK}/linux)
step(${EMULATOR} ${WINDOWS} write ${WORK}/windows)
step(${NATIVE} read ${WORK}/windows ${WORK}/linux)
step(${EMULATOR} ${WINDOWS} read ${WORK}/linux ${WORK}/windows)
file(REMOVE_RECURSE ${WORK})
