# Stands in for a tool the browser-side tests need but this machine lacks:
# the test fails, saying what is missing and how to get it.
message(FATAL_ERROR "${WHY}")
