# The configure check of the accepted download prefixes, run with cmake -P.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/CommunitySdk.cmake)

# sdk | prefix | accepted
set(cases
  "standin|http://127.0.0.1:8766/|1"
  "standin|https://h/|1"
  "standin|https://h:8443/v0/b/bucket/o/|1"
  "vendor|https://firebasestorage.googleapis.com/v0/b/x.appspot.com/o/|1"
  "standin|https://h|0"
  "standin|http://127.0.0.1:8766|0"
  "standin|https://h.evil:/|0"
  "standin|https://h:80x/|0"
  "standin|https://u@h/|0"
  "standin|ftp://h/|0"
  "standin|https:///p/|0"
  "vendor|http://h/|0"
  "vendor|https://h|0")
set(wrong "")
foreach(c ${cases})
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 sdk)
  list(GET c 1 prefix)
  list(GET c 2 want)
  brimble_download_prefix_error(why "${sdk}" "${prefix}")
  if(why)
    set(got 0)
  else()
    set(got 1)
  endif()
  if(NOT got EQUAL want)
    string(APPEND wrong "\n  ${sdk} ${prefix}: accepted ${got}, expected ${want} (${why})")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "download prefixes judged wrongly:${wrong}")
endif()
