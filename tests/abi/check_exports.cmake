# Fails unless each library defines exactly its Oskel_ exports as dynamic
# symbols; with -DIMPORTS=ON, instead unless neither imports anything that
# starts a thread, reads the environment or takes a lock.

# The lines of nm's listing of the dynamic symbols that option selects.
function(dynamic_symbols path option out)
  execute_process(COMMAND ${NM} -D ${option} --format=posix ${path}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${path}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(check_library path expected)
  dynamic_symbols(${path} --defined-only lines)
  set(found "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) ([A-Za-z]) ")
      set(symbol "${CMAKE_MATCH_1}")
      # Version-script nodes appear as absolute symbols; they are not code.
      if(NOT CMAKE_MATCH_2 STREQUAL "A")
        list(APPEND found "${symbol}")
      endif()
    endif()
  endforeach()
  list(SORT found)
  list(SORT expected)
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "${path}: defined dynamic symbols\n  ${found}\nexpected\n  ${expected}")
  endif()
  message(STATUS "${path}: ${found}")
endfunction()

function(check_imports path)
  dynamic_symbols(${path} --undefined-only lines)
  set(found "")
  foreach(line IN LISTS lines)
    # pthread_create, clone, std::thread, getenv, secure_getenv, and the
    # locks of POSIX, C11 and std::mutex (which takes pthread_mutex_lock).
    if(line MATCHES "^(pthread_create|clone|_ZNSt6thread[^ ]*|getenv|secure_getenv|pthread_mutex_lock|pthread_mutex_trylock|mtx_lock|pthread_rwlock_[a-z]*lock)[@ ]")
      list(APPEND found "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(found)
    message(FATAL_ERROR "${path} imports ${found}")
  endif()
  message(STATUS "${path}: no thread, environment or lock import")
endfunction()

if(IMPORTS)
  check_imports(${BREVAST})
  check_imports(${ONDREL})
else()
  check_library(${BREVAST} "Oskel_Clipping_Filecheck;Oskel_Clipping_Tool")
  check_library(${ONDREL} "Oskel_MultiCarr_Assist_Tool")
endif()
