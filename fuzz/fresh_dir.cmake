# Empties the folder DIR (making it if need be): a smoke run starts from the
# committed seeds each time, so it cannot inherit a long run's slow inputs.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
