# The shipped web server configurations (web/servers/), each started by web/servers/run-server.sh
# (nginx twice: with fcgiwrap, and nginx-fastcgi passing requests straight to weblogon's responder)
# in a run folder of its own under build/wt/ and checked over HTTPS by servers.test.mjs. The
# servers drop to www-data, so these tests need root; without root or a server they say so.
weblogon_require_tools(web_servers_prerequisites web APACHE=apache2 NGINX=nginx
                       FCGIWRAP=fcgiwrap OPENSSL=openssl FAIL2BAN_REGEX=fail2ban-regex)
if(weblogon_tools_missing)
  return()
endif()

set(run_server ${CMAKE_CURRENT_SOURCE_DIR}/servers/run-server.sh)
foreach(server lighttpd apache-cgid apache-cgi nginx nginx-fastcgi)
  string(REPLACE "-" "_" id ${server})
  set(env WEBLOGON_RUN_DIR=${CMAKE_BINARY_DIR}/wt/server-${server} WEBLOGON_BUILD_DIR=${CMAKE_BINARY_DIR})
  add_test(NAME web_server_${id}_start COMMAND ${run_server} start ${server} ${CMAKE_BINARY_DIR})
  add_test(NAME web_server_${id}_stop COMMAND ${run_server} stop ${server} ${CMAKE_BINARY_DIR})
  add_test(NAME web_server_${id} COMMAND ${WEBLOGON_NODE} --test ${CMAKE_CURRENT_SOURCE_DIR}/tests/servers.test.mjs)
  set_tests_properties(web_server_${id}_start PROPERTIES
    FIXTURES_SETUP web_server_${id} ENVIRONMENT "${env}" TIMEOUT 60)
  set_tests_properties(web_server_${id}_stop PROPERTIES
    FIXTURES_CLEANUP web_server_${id} ENVIRONMENT "${env}" TIMEOUT 60)
  set_tests_properties(web_server_${id} PROPERTIES
    FIXTURES_REQUIRED web_server_${id} ENVIRONMENT "${env}" TIMEOUT 120)
endforeach()
