# Installation of the manual pages and the Debian package (cpack -G DEB).
# The programs install themselves (install(TARGETS) beside each target).

install(FILES
  ${CMAKE_CURRENT_LIST_DIR}/../man/dorvanek.1
  ${CMAKE_CURRENT_LIST_DIR}/../man/melstor.1
  ${CMAKE_CURRENT_LIST_DIR}/../man/doscmd.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "dorvanek")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "dorvanek project")
set(CPACK_PACKAGE_CONTACT "dorvanek maintainers <dorvanek@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "split ZIP archives across floppy diskettes and join them back")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
# The long description; CPack puts the summary line in front of it, indents
# it and marks the empty line as a paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"dorvanek divides ZIP archives, plain or self-extracting, into piece ZIPs
that each fit one 360 KB, 1.2 MB or 1.44 MB diskette and are each a
complete, valid ZIP. Members too large for any diskette travel as one
chopped file on diskettes labelled PKBACK# 001, PKBACK# 002, ...
melstor rebuilds one archive from such a set, from a directory or from
diskettes, and joins any list of ZIP archives by hand.

Diskettes are FAT12 images (for emulators, virtual machines or dd to a
floppy drive) or floppy devices, written directly; a diskette changer
steps through a set of images. The programs speak Czech, as the DOS
originals did; doscmd, a small DOS-style interpreter, runs their SORT,
COPY, REN and MOVE.")

find_program(DORVANEK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DORVANEK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libisal2")
endif()

include(CPack)
