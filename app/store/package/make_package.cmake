# Makes the shipped package assets:
#   cmake -DSCHEMA=file.sql -DVERSION=x.y.z -DASSETS=folder -DOUT=folder
#         [-DROWS=books.sql -DSAMPLE_CONTENT=tree -DSAMPLE_BOOK=id] -P make_package.cmake
# ROWS lists shipped books; the cover and info pictures of SAMPLE_BOOK in the published tree
# SAMPLE_CONTENT ship in its book folder, so the list shows its cover before any download.
# Each asset is made under a temporary name and renamed, so a failed step never leaves a
# half-made asset that a later build would take for finished.
file(MAKE_DIRECTORY "${OUT}")

set(db "${OUT}/vellixDatabase.db")
file(REMOVE "${db}.tmp")
set(rows_command "SELECT 1;")
if(ROWS)
  set(rows_command ".read ${ROWS}")
endif()
execute_process(
  COMMAND sqlite3 -bail "${db}.tmp" ".read ${SCHEMA}"
          "INSERT INTO appinfo (app_version) VALUES ('${VERSION}');" "${rows_command}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot make ${db} from ${SCHEMA}")
endif()
file(RENAME "${db}.tmp" "${db}")

set(staging "${OUT}/.assets")
file(REMOVE_RECURSE "${staging}")
file(COPY "${ASSETS}/" DESTINATION "${staging}")
if(SAMPLE_CONTENT)
  file(COPY "${SAMPLE_CONTENT}/files/${SAMPLE_BOOK}/cover.png" "${SAMPLE_CONTENT}/files/${SAMPLE_BOOK}/info.png"
       DESTINATION "${staging}/Vellix_${SAMPLE_BOOK}")
endif()

# Files only: folder entries carry nothing the app needs.
set(zip "${OUT}/ARAssets.zip")
file(REMOVE "${zip}.tmp")
execute_process(COMMAND zip -q -r -X -D "${zip}.tmp" . WORKING_DIRECTORY "${staging}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot make ${zip} from ${ASSETS}")
endif()
file(RENAME "${zip}.tmp" "${zip}")
file(REMOVE_RECURSE "${staging}")
