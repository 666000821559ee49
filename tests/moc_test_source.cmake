# Runs moc on one test source for its "<name>.moc". A test source declares its classes itself, so
# moc reads it alone first, without following a single include: that takes hundredths of a second
# where reading every Qt and library header behind it took about a second per test. A source moc
# cannot read alone gets a second run with the target's include folders and definitions.
#   cmake -DMOC=<moc> -DSOURCE=<file.cpp> -DOUTPUT=<file.moc> -DPARAMETERS=<moc options file> -P this
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${MOC}" "${SOURCE}" -o "${OUTPUT}" OUTPUT_QUIET ERROR_QUIET)
if(EXISTS "${OUTPUT}")
  file(SIZE "${OUTPUT}" size)
  if(size GREATER 0)
    return()
  endif()
endif()
execute_process(COMMAND "${MOC}" "@${PARAMETERS}" "${SOURCE}" -o "${OUTPUT}" RESULT_VARIABLE failed)
if(failed OR NOT EXISTS "${OUTPUT}")
  message(FATAL_ERROR "moc found no class to generate in ${SOURCE}")
endif()
