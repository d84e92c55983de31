# The layers of the system's libraries. Each library links what it uses
# (target_link_libraries) and stands only on the libraries below it:
# configuring fails on a cycle between libraries. The design makes a few calls
# up the layers, each named here as <lower>><upper>; CMake repeats the archives
# of those pairs on the link line. With these calls left out the library graph
# has no cycle, and a cycle through one of them stays among the libraries that
# they join (the foundation's folders, multibyte text, the expression engine
# and the network layer).
set(LANMOR_UPWARD_CALLS
  hal>al  # the OS layer allocates in memory groups, logs, reads variables and the shared clock's slot
  al>tz   # local times of the foundation's dates, log lines and user environment
  al>mb   # the foundation's logger, case and width helpers and default locale
  al>nw   # this host's name, streams over connections and remote files on a file server
  mb>yy)  # the code-conversion expressions of character sets

# lanmor_layered(<target>...): the targets are libraries of the system, whose
# links the layer check looks at.
function(lanmor_layered)
  set_property(GLOBAL APPEND PROPERTY LANMOR_LAYERED_LIBRARIES ${ARGN})
endfunction()

# The nodes from <from> to <to> along edges (a path found breadth first), or
# nothing when <to> cannot be reached; adjacency in _adj_<node>.
function(_lanmor_path out from to)
  set(queue ${from})
  set(seen ${from})
  set(_parent_${from} "")
  while(queue)
    list(POP_FRONT queue node)
    foreach(next IN LISTS _adj_${node})
      if(next STREQUAL to)
        set(path ${to} ${node})
        while(NOT node STREQUAL from)
          set(node ${_parent_${node}})
          list(APPEND path ${node})
        endwhile()
        list(REVERSE path)
        set(${out} ${path} PARENT_SCOPE)
        return()
      endif()
      if(NOT next IN_LIST seen)
        list(APPEND seen ${next})
        set(_parent_${next} ${node})
        list(APPEND queue ${next})
      endif()
    endforeach()
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

# lanmor_library_cycle(<out> NODES <lib>... EDGES <a>b>... UPWARD <a>b>...):
# sets <out> to a cycle that the layers do not allow, as "a -> b -> a", or to
# nothing. Allowed are only cycles through the UPWARD calls among the
# libraries that those calls join.
function(lanmor_library_cycle out)
  cmake_parse_arguments(ARG "" "" "NODES;EDGES;UPWARD" ${ARGN})
  foreach(n IN LISTS ARG_NODES)
    set(_adj_${n} "")
    set(_down_${n} "")
    set(group_${n} "")
  endforeach()
  foreach(e IN LISTS ARG_EDGES)
    string(REPLACE ">" ";" ends ${e})
    list(GET ends 0 a)
    list(GET ends 1 b)
    list(APPEND _adj_${a} ${b})
    if(NOT e IN_LIST ARG_UPWARD)
      list(APPEND _down_${a} ${b})
    endif()
  endforeach()
  # The groups that the upward calls join, each named after one of its libraries.
  foreach(e IN LISTS ARG_UPWARD)
    string(REPLACE ">" ";" ends ${e})
    list(GET ends 0 a)
    list(GET ends 1 b)
    if("${group_${a}}" STREQUAL "")
      set(group_${a} ${a})
    endif()
    if("${group_${b}}" STREQUAL "")
      set(group_${b} ${group_${a}})
    elseif(NOT group_${b} STREQUAL group_${a})
      set(old ${group_${b}})
      foreach(n IN LISTS ARG_NODES)
        if(group_${n} STREQUAL old)
          set(group_${n} ${group_${a}})
        endif()
      endforeach()
    endif()
  endforeach()

  # 1. Without the upward calls: take away libraries that link nothing left
  # until none is left. Each library that stays links one that stays, so a
  # walk along such links comes back to a library it passed: a cycle.
  set(left ${ARG_NODES})
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    foreach(n IN LISTS left)
      set(open FALSE)
      foreach(m IN LISTS _down_${n})
        if(m IN_LIST left)
          set(open TRUE)
        endif()
      endforeach()
      if(NOT open)
        list(REMOVE_ITEM left ${n})
        set(changed TRUE)
      endif()
    endforeach()
  endwhile()
  if(left)
    list(GET left 0 node)
    set(walk "")
    while(NOT node IN_LIST walk)
      list(APPEND walk ${node})
      foreach(m IN LISTS _down_${node})
        if(m IN_LIST left)
          set(node ${m})
          break()
        endif()
      endforeach()
    endwhile()
    list(FIND walk ${node} at)
    list(SUBLIST walk ${at} -1 cycle)
    list(APPEND cycle ${node})
    list(JOIN cycle " -> " text)
    set(${out} "${text}" PARENT_SCOPE)
    return()
  endif()

  # 2. With them: libraries that reach each other must be of one group.
  foreach(a IN LISTS ARG_NODES)
    foreach(b IN LISTS ARG_NODES)
      if(a STREQUAL b OR (NOT "${group_${a}}" STREQUAL "" AND group_${a} STREQUAL group_${b}))
        continue()
      endif()
      _lanmor_path(there ${a} ${b})
      if(there)
        _lanmor_path(back ${b} ${a})
        if(back)
          list(POP_FRONT back)
          list(APPEND there ${back})
          list(JOIN there " -> " text)
          set(${out} "${text}" PARENT_SCOPE)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# lanmor_check_layers(): fails the configuration on a cycle between the
# libraries registered with lanmor_layered, naming it.
function(lanmor_check_layers)
  get_property(libs GLOBAL PROPERTY LANMOR_LAYERED_LIBRARIES)
  set(edges "")
  foreach(lib IN LISTS libs)
    get_target_property(deps ${lib} LINK_LIBRARIES)
    foreach(dep IN LISTS deps)
      if(dep IN_LIST libs AND NOT "${lib}>${dep}" IN_LIST edges)
        list(APPEND edges "${lib}>${dep}")
      endif()
    endforeach()
  endforeach()
  lanmor_library_cycle(cycle NODES ${libs} EDGES ${edges} UPWARD ${LANMOR_UPWARD_CALLS})
  if(cycle)
    list(JOIN LANMOR_UPWARD_CALLS " " upward)
    message(FATAL_ERROR "Library cycle: ${cycle}\n"
            "A library links only the layers below it; the calls up the layers that the design "
            "makes are ${upward} (cmake/layers.cmake), and a cycle through them stays among the "
            "libraries they join.")
  endif()
endfunction()
