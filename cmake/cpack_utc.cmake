# Read by cpack for each package it makes. A zip's entries carry DOS times,
# which are local times: made in UTC, the zip of a commit is the same bytes
# in every time zone.
set(ENV{TZ} UTC)
