# One fixed-seed fuzz run: TARGET for RUNS executions with OPTIONS, from the
# corpus SEEDS. New inputs go to an emptied folder under WORK, so the run
# starts from the same corpus every time and leaves the seeds untouched; a
# crash leaves its input in WORK/artifacts.
#
# What else would make two runs differ: comparison operands fed back into the
# mutations (addresses, inode numbers), a reload of the corpus folder on a
# timer, and address-space randomisation, which moves the stack depth that
# libFuzzer counts as coverage. The first two are switched off; the third
# where the system lets setarch do so.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
execute_process(COMMAND uname -m OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND setarch ${arch} -R true RESULT_VARIABLE no_randomisation
  OUTPUT_QUIET ERROR_QUIET)
set(launcher)
if(no_randomisation EQUAL 0)
  set(launcher setarch ${arch} -R)
else()
  message(STATUS "setarch -R is not permitted here: the run may differ from run to run")
endif()
execute_process(
  COMMAND ${launcher} ${TARGET} -seed=1 -runs=${RUNS} -use_cmp=0 -reload=0 ${OPTIONS}
    -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus ${SEEDS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed (${status}); its input is in ${WORK}/artifacts")
endif()
