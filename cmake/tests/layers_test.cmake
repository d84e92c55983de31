# The layer check on library graphs made for it: cmake -P cmake/tests/layers_test.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../layers.cmake)

set(failures 0)

# expect(<name> <"none"|"cycle"> EDGES ...): the check's answer on the graph of
# the ten libraries with these links and the system's upward calls; a cycle it
# names must run along the links and end where it began.
function(expect name want)
  cmake_parse_arguments(ARG "" "" "EDGES;MUST" ${ARGN})
  lanmor_library_cycle(cycle NODES hal al tz nw mb yy tlat qpd dbc qp EDGES ${ARG_EDGES}
                       UPWARD ${LANMOR_UPWARD_CALLS})
  set(ok TRUE)
  if(want STREQUAL "none" AND NOT cycle STREQUAL "")
    set(ok FALSE)
  elseif(want STREQUAL "cycle")
    string(REPLACE " -> " ";" steps "${cycle}")
    list(LENGTH steps n)
    if(n LESS 3)
      set(ok FALSE)
    else()
      list(GET steps 0 first)
      list(GET steps -1 last)
      if(NOT first STREQUAL last)
        set(ok FALSE)
      endif()
      math(EXPR end "${n} - 2")
      foreach(i RANGE 0 ${end})
        math(EXPR j "${i} + 1")
        list(GET steps ${i} a)
        list(GET steps ${j} b)
        if(NOT "${a}>${b}" IN_LIST ARG_EDGES)
          set(ok FALSE)
        endif()
      endforeach()
      foreach(lib IN LISTS ARG_MUST)
        if(NOT lib IN_LIST steps)
          set(ok FALSE)
        endif()
      endforeach()
    endif()
  endif()
  if(NOT ok)
    message(SEVERE_ERROR "${name}: expected ${want}, got '${cycle}'")
    math(EXPR f "${failures} + 1")
    set(failures ${f} PARENT_SCOPE)
  endif()
endfunction()

# The links as the libraries declare them now, and as they were when the
# database client, the dictionary and the foundation linked each other.
set(layered hal>al al>hal al>tz al>mb al>nw tz>al nw>al nw>hal mb>al mb>yy yy>al yy>mb yy>tz
    tlat>al tlat>hal tlat>nw tlat>tz qpd>al qpd>mb qpd>nw qpd>yy
    dbc>al dbc>hal dbc>mb dbc>nw dbc>qpd dbc>tlat dbc>tz dbc>yy
    qp>al qp>dbc qp>hal qp>mb qp>qpd qp>tlat qp>tz qp>yy)
set(tangled hal>al al>hal al>tz al>mb al>nw al>dbc al>tlat tz>al nw>al mb>al mb>yy yy>al yy>mb yy>tz
    tlat>al tlat>tz tlat>nw qpd>al qpd>mb qpd>yy qpd>nw qpd>dbc
    dbc>al dbc>nw dbc>qpd dbc>qp dbc>yy dbc>tlat qp>qpd qp>dbc qp>al qp>mb qp>tz)

expect("the layered libraries" none EDGES ${layered})
expect("the tangled libraries" cycle EDGES ${tangled})
expect("client and query processor" cycle EDGES al>hal dbc>al qp>dbc dbc>qp MUST dbc qp)
expect("client and dictionary" cycle EDGES ${layered} qpd>dbc MUST qpd dbc)
expect("a named pair" none EDGES al>mb mb>al)
expect("a named pair, the other way only" none EDGES al>mb)
expect("through several named calls" none EDGES al>mb mb>yy yy>tz tz>al)
expect("a named call closing a cycle beyond its group" cycle EDGES al>nw nw>dbc dbc>al MUST dbc)
expect("an unnamed call up inside the group" cycle EDGES al>hal hal>tz tz>al MUST hal tz)
expect("a long way round" cycle EDGES tlat>qpd qpd>dbc dbc>qp qp>tlat MUST tlat qp)
expect("no links" none EDGES "")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
