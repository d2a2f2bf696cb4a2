# Fails unless the symbol table of LIBRARY (the shipped shared library or
# DLL, or an archive of objects) holds none of the test seams. The table
# must show the library's own internal functions, or the check would see
# nothing: a stripped file is refused.
#
#   cmake -DLIBRARY=libpyrtessel.so -DNM=nm -P check_no_test_seams.cmake
set(seams
  pyrtessel::platform::FailAllocationAfter
  pyrtessel::platform::LiveAllocations
  pyrtessel::platform::AllocationsMade
  pyrtessel::platform::SetTickSource
  pyrtessel::SetAdaptiveClockObserver
  pyrtessel::RegistryEntryCount
  pyrtessel::RegistryReferenceCount)
# Always there: where every record of the component comes from.
set(witness pyrtessel::platform::HeapAllocate)

execute_process(COMMAND ${NM} -C ${LIBRARY} OUTPUT_VARIABLE out ERROR_VARIABLE error
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${error}")
endif()
string(FIND "${out}" "${witness}(" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${LIBRARY}: no ${witness} in its symbol table (stripped?)")
endif()
set(found)
foreach(seam IN LISTS seams)
  string(FIND "${out}" "${seam}(" at)
  if(NOT at EQUAL -1)
    list(APPEND found ${seam})
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "${LIBRARY} holds test seams:\n  ${text}")
endif()
message(STATUS "no test seams in ${LIBRARY}")
