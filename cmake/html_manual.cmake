# Makes an HTML manual page for the Windows package: mandoc's HTML with the page's
# language on its <html> element, so that browsers and screen readers pick the right
# fonts and voice.
#   cmake -DMANDOC=... -DSOURCE=page.1 -DOUTPUT=page.html -DLANGUAGE=ja -P html_manual.cmake
execute_process(COMMAND ${MANDOC} -T html ${SOURCE} OUTPUT_VARIABLE html RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "mandoc could not make ${OUTPUT} from ${SOURCE}")
endif()
string(REPLACE "<html>" "<html lang=\"${LANGUAGE}\">" html "${html}")
file(WRITE ${OUTPUT} "${html}")
