# Where the program's files lie relative to one another. The build tree and an installed tree share one
# layout below the folder of the executable, so the program finds its library and its resources from its own
# path alone, wherever the tree was built, installed or moved to:
#
#   installed tree                               build tree
#   P/bin/emberlane-herald                       <build>/desktop/emberlane-herald
#   P/lib/emberlane-herald/  (program library,   <build>/lib/emberlane-herald/
#                             ONNX Runtime)
#   P/share/emberlane-herald/models/             <build>/share/emberlane-herald/models/
#
# The launcher and the shell read the two relative paths below as compile definitions.
set(HERALD_INSTALL_BINDIR "bin")
set(HERALD_INSTALL_LIBDIR "lib/emberlane-herald")
set(HERALD_INSTALL_DATADIR "share/emberlane-herald")
set(HERALD_INSTALL_DOCDIR "share/doc/emberlane-herald")
set(HERALD_LIBRARY_FROM_EXECUTABLE "../${HERALD_INSTALL_LIBDIR}")
set(HERALD_RESOURCES_FROM_EXECUTABLE "../${HERALD_INSTALL_DATADIR}")

set(HERALD_BUILD_LIBDIR "${CMAKE_BINARY_DIR}/${HERALD_INSTALL_LIBDIR}")
set(HERALD_RESOURCES_DIR "${CMAKE_BINARY_DIR}/${HERALD_INSTALL_DATADIR}")
