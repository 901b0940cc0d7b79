# Read before project(): a fuzzing build is made with clang, because libFuzzer and its coverage
# instrumentation come with clang. The tests and benchmarks stay with the normal builds.
if(VANTOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER)
    set(CMAKE_CXX_COMPILER clang++-16)
  endif()
  set(VANTOR_TESTS OFF CACHE BOOL "Build the tests")
  set(VANTOR_BENCHMARKS OFF CACHE BOOL "Build the benchmarks")
endif()
