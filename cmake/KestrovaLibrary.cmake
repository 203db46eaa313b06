# kestrova_library(<name> LINKS <targets...>)
# Builds kestrova_<name> from every .cpp/.h/.qrc of the calling folder.
function(kestrova_library name)
    cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    if(NOT sources)
        # A folder whose first file has not landed yet still gives a library to link. An
        # interface library has no moc state that could go stale when the first sources arrive.
        add_library(kestrova_${name} INTERFACE)
        target_include_directories(kestrova_${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(kestrova_${name} INTERFACE ${ARG_LINKS})
        return()
    endif()
    add_library(kestrova_${name} STATIC ${sources})
    target_include_directories(kestrova_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(kestrova_${name} PUBLIC ${ARG_LINKS})
endfunction()

# kestrova_tests(LINKS <targets...>)
# Every tst_<name>.cpp of the calling folder becomes one Qt Test program and one CTest test,
# run through KESTROVA_TEST_LAUNCHER when it is set (the sanitizer tree's report judge).
function(kestrova_tests)
    cmake_parse_arguments(ARG "" "" "LINKS;SOURCES" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    foreach(test_source IN LISTS tests)
        get_filename_component(test_name ${test_source} NAME_WE)
        set(target ${folder}_${test_name})
        add_executable(${target} ${test_source} ${ARG_SOURCES})
        target_link_libraries(${target} PRIVATE ${ARG_LINKS} kestrova_testsupport Qt6::Test)
        if(KESTROVA_TEST_LAUNCHER)
            add_test(NAME ${folder}.${test_name}
                     COMMAND ${KESTROVA_TEST_LAUNCHER} $<TARGET_FILE:${target}>)
        else()
            add_test(NAME ${folder}.${test_name} COMMAND ${target})
        endif()
        set_tests_properties(${folder}.${test_name} PROPERTIES
            TIMEOUT 300
            ENVIRONMENT "KESTROVA_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}")
    endforeach()
endfunction()
