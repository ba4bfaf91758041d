# Makes the shipped package assets:
#   cmake -DSCHEMA=file.sql -DVERSION=x.y.z -DASSETS=folder -DOUT=folder -P make_package.cmake
# Each asset is made under a temporary name and renamed, so a failed step never leaves a
# half-made asset that a later build would take for finished.
file(MAKE_DIRECTORY "${OUT}")

set(db "${OUT}/vellixDatabase.db")
file(REMOVE "${db}.tmp")
execute_process(
  COMMAND sqlite3 -bail "${db}.tmp" ".read ${SCHEMA}"
          "INSERT INTO appinfo (app_version) VALUES ('${VERSION}');"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot make ${db} from ${SCHEMA}")
endif()
file(RENAME "${db}.tmp" "${db}")

# Files only: folder entries carry nothing the app needs.
set(zip "${OUT}/ARAssets.zip")
file(REMOVE "${zip}.tmp")
execute_process(COMMAND zip -q -r -X -D "${zip}.tmp" . WORKING_DIRECTORY "${ASSETS}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot make ${zip} from ${ASSETS}")
endif()
file(RENAME "${zip}.tmp" "${zip}")
