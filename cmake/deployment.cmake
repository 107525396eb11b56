# Where this build's web pages, feedback service and updates live. They belong to the
# deployment, not to the program: all are empty unless the build sets them, e.g.
#   cmake -B build -DVASTMERE_UPDATE_MANIFEST_URL=https://example.org/vastmere/latest.json ...
# A row or button whose address is empty is not shown. At run time the file named by the
# environment variable VASTMERE_DEPLOYMENT_FILE may set any of them (docs/updates.md).
set(VASTMERE_HOMEPAGE_URL "" CACHE STRING "Home page (downloads, guide)")
set(VASTMERE_REPOSITORY_URL "" CACHE STRING "Source repository")
set(VASTMERE_ISSUES_URL "" CACHE STRING "Public issue tracker; /new opens a new issue")
set(VASTMERE_RELEASES_URL "" CACHE STRING "Release notes")
set(VASTMERE_FEEDBACK_URL "" CACHE STRING "Feedback service; answers POST /api/feedback/vastmere")
set(VASTMERE_FEEDBACK_SITE "" CACHE STRING "The feedback service's site name, as the form names it")
set(VASTMERE_UPDATE_MANIFEST_URL "" CACHE STRING "Release manifest (JSON)")
set(VASTMERE_UPDATE_PUBLIC_KEY "" CACHE STRING "Ed25519 public key of the release signatures, base64")

configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment_values.h.in
  ${CMAKE_BINARY_DIR}/generated/host/deployment_values.h @ONLY)
