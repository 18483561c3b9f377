# cmake -DNPM=<npm> -DDIR=<folder with package-lock.json> -P npm_ci.cmake
#
# `npm ci` in a source folder that every build tree shares (its
# node_modules/), so two trees built at once never install into it at the
# same time: the install runs under a lock (.npm-ci.lock in the folder, not
# in git), and a tree that finds node_modules/ installed from the same lock
# file by the same npm leaves it as it is, instead of installing it again
# under a build that another tree runs from it.
file(LOCK ${DIR}/.npm-ci.lock TIMEOUT 900 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "npm ci in ${DIR}: no lock on ${DIR}/.npm-ci.lock: ${locked}")
endif()
execute_process(COMMAND ${NPM} --version OUTPUT_VARIABLE npm_version OUTPUT_STRIP_TRAILING_WHITESPACE)
file(SHA256 ${DIR}/package-lock.json lock_digest)
set(stamp ${DIR}/node_modules/.pelvorn-npm-ci)
set(wanted "${lock_digest} npm ${npm_version}")
if(EXISTS ${stamp})
  file(READ ${stamp} installed)
  if(installed STREQUAL wanted)
    return()
  endif()
endif()
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci in ${DIR} failed (${result})")
endif()
file(WRITE ${stamp} "${wanted}")
