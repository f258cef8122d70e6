# The hosts test runs the built vask-host.
if(TARGET vask_host AND TARGET reliability_hosts_test)
  add_dependencies(reliability_hosts_test vask_host)
endif()
