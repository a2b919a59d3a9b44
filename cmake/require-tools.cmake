# weblogon_require_tools(TEST GROUPS VAR=PROGRAM... ): finds each PROGRAM (in the system's sbin
# folders too) into the cache variable WEBLOGON_VAR. When any is missing it registers TEST, a test
# labelled "web" that fails naming what is missing and the scripts/install-deps.sh GROUPS that
# install it, rather than leaving tests out quietly; and sets weblogon_tools_missing in the
# caller's scope, so that the caller can return.
function(weblogon_require_tools test groups)
  set(missing "")
  foreach(pair IN LISTS ARGN)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 var)
    list(GET pair 1 program)
    find_program(WEBLOGON_${var} ${program} PATHS /usr/sbin /sbin)
    if(NOT WEBLOGON_${var})
      list(APPEND missing ${program})
    endif()
  endforeach()
  set(weblogon_tools_missing FALSE PARENT_SCOPE)
  if(missing)
    string(REPLACE ";" " " missing "${missing}")
    add_test(NAME ${test}
             COMMAND sh -c "echo 'not installed: ${missing} (scripts/install-deps.sh ${groups})' >&2; exit 1")
    set_tests_properties(${test} PROPERTIES LABELS web)
    set(weblogon_tools_missing TRUE PARENT_SCOPE)
  endif()
endfunction()
