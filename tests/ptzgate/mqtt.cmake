# The MQTT front end's tests: its pieces on their own (mqtt_unit_tests), the client against
# Debian's mosquitto (mqtt_broker_tests), and ptzgate on simulated cameras driven through the
# broker by its real clients (mqtt_program_tests).
if(NOT TARGET ptzgate_mqtt)
  return()
endif()

add_executable(mqtt_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/mqtt_command_message_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqtt_config_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqtt_discovery_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqtt_duplicates_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqtt_topics_test.cpp)
target_link_libraries(mqtt_unit_tests PRIVATE ptzgate_mqtt pelcod_test_support GTest::gtest_main)
gtest_discover_tests(mqtt_unit_tests DISCOVERY_TIMEOUT 60)

# Against Debian's mosquitto, started by each test on a free port.
add_executable(mqtt_broker_tests ${CMAKE_CURRENT_LIST_DIR}/mqtt_client_test.cpp)
target_link_libraries(mqtt_broker_tests PRIVATE ptzgate_mqtt pelcod_test_support GTest::gtest_main
                      Threads::Threads)
gtest_discover_tests(mqtt_broker_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# ptzgate on simulated cameras, driven through the broker.
add_executable(mqtt_program_tests ${CMAKE_CURRENT_LIST_DIR}/mqtt_end_to_end_test.cpp)
target_link_libraries(mqtt_program_tests PRIVATE ptztools_core pelcod_test_support Boost::headers
                      GTest::gtest_main Threads::Threads)
target_compile_definitions(mqtt_program_tests PRIVATE
  BOOST_JSON_NO_LIB
  PTZGATE_PATH="$<TARGET_FILE:ptzgate>"
  PTZSIM_PATH="$<TARGET_FILE:ptzsim>"
  PTZ_MODULE_PATH="$<TARGET_FILE:PelcoD_Brastok>")
target_sources(mqtt_program_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools/ptzgate/json_impl.cpp)
add_dependencies(mqtt_program_tests ptzgate ptzsim PelcoD_Brastok)
# As the gateway's own program tests: Beast's response parser under the sanitizers.
target_compile_options(mqtt_program_tests PRIVATE -Wno-maybe-uninitialized)
gtest_discover_tests(mqtt_program_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
