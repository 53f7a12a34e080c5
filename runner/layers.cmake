# The runner's libraries are layered: each may use only libraries of a lower rank, so the
# arrows between them point one way. tando_check_runner_layers() fails the configuration
# when a library links, or a source file includes a header of, a library of its own rank or
# above (README.md draws the layers).

set_property(GLOBAL PROPERTY TANDO_RUNNER_LAYERS "")

# tando_runner_layer(target rank folder): target's sources live in folder.
function(tando_runner_layer target rank folder)
    set_property(GLOBAL APPEND PROPERTY TANDO_RUNNER_LAYERS "${target}|${rank}|${folder}")
endfunction()

# tando_runner_library(target rank sources... LINK libraries...): the library of the current
# folder, registered with its rank.
function(tando_runner_library target rank)
    cmake_parse_arguments(PARSE_ARGV 2 LIBRARY "" "" "LINK")
    add_library(${target} STATIC ${LIBRARY_UNPARSED_ARGUMENTS})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${LIBRARY_LINK})
    tando_runner_layer(${target} ${rank} ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# The registered library whose folder holds path, as "target|rank|folder"; empty when none.
function(_tando_layer_of path layers out)
    set(found "")
    set(foundLength 0)
    foreach(layer IN LISTS layers)
        string(REPLACE "|" ";" fields "${layer}")
        list(GET fields 2 folder)
        string(LENGTH "${folder}" length)
        string(FIND "${path}/" "${folder}/" at)
        if(at EQUAL 0 AND length GREATER foundLength)
            set(found "${layer}")
            set(foundLength ${length})
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(tando_check_runner_layers)
    get_property(layers GLOBAL PROPERTY TANDO_RUNNER_LAYERS)
    foreach(layer IN LISTS layers)
        string(REPLACE "|" ";" fields "${layer}")
        list(GET fields 0 target)
        list(GET fields 1 rank)
        set(rank_${target} ${rank})
    endforeach()

    set(problems "")
    foreach(layer IN LISTS layers)
        string(REPLACE "|" ";" fields "${layer}")
        list(GET fields 0 target)
        list(GET fields 1 rank)
        list(GET fields 2 folder)

        # Links.
        get_target_property(links ${target} LINK_LIBRARIES)
        foreach(link IN LISTS links)
            if(DEFINED rank_${link} AND NOT rank_${link} LESS rank)
                list(APPEND problems "${target} (rank ${rank}) links ${link} (rank ${rank_${link}})")
            endif()
        endforeach()

        # Includes, resolved as the compiler would: beside the file, then in each library's
        # folder, then from the runner's root ("platform/...").
        file(GLOB_RECURSE files "${folder}/*.h" "${folder}/*.cpp")
        foreach(file IN LISTS files)
            _tando_layer_of("${file}" "${layers}" owner)
            file(RELATIVE_PATH inFolder "${folder}" "${file}")
            if(NOT owner STREQUAL layer OR inFolder MATCHES "(^|/)tests/")
                continue()
            endif()
            get_filename_component(fileDir "${file}" DIRECTORY)
            file(STRINGS "${file}" includes REGEX "^#include \"")
            foreach(line IN LISTS includes)
                string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
                set(candidates "${fileDir}/${header}")
                foreach(other IN LISTS layers)
                    string(REPLACE "|" ";" otherFields "${other}")
                    list(GET otherFields 2 otherFolder)
                    list(APPEND candidates "${otherFolder}/${header}")
                endforeach()
                list(APPEND candidates "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${header}")
                foreach(candidate IN LISTS candidates)
                    if(EXISTS "${candidate}")
                        get_filename_component(candidate "${candidate}" REALPATH)
                        _tando_layer_of("${candidate}" "${layers}" headerLayer)
                        if(headerLayer AND NOT headerLayer STREQUAL layer)
                            string(REPLACE "|" ";" headerFields "${headerLayer}")
                            list(GET headerFields 0 headerTarget)
                            list(GET headerFields 1 headerRank)
                            if(NOT headerRank LESS rank)
                                list(APPEND problems
                                    "${file} (${target}, rank ${rank}) includes ${header} of ${headerTarget} (rank ${headerRank})")
                            endif()
                        endif()
                        break()
                    endif()
                endforeach()
            endforeach()
        endforeach()
    endforeach()

    if(problems)
        list(JOIN problems "\n  " text)
        message(FATAL_ERROR "Runner layering broken; a library may use only lower ranks:\n  ${text}")
    endif()
endfunction()
