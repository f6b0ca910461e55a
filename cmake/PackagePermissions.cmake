# Run by CPack twice, so that a package is the same whatever the umask of whoever builds it:
# - before it builds the package (CPACK_PRE_BUILD_SCRIPTS), on its staging tree: every folder
#   0755, every file 0644, or 0755 when it may be executed. The tree's files and CPack's own
#   folders were made under the builder's umask.
# - after (CPACK_POST_BUILD_SCRIPTS, CPACK_PACKAGE_FILES set), on each .deb: the modes in the
#   headers of its ar members (debian-binary, control.tar.gz, data.tar.gz), which CPack takes
#   from the files it wrote, become 0644. Perl is there wherever dpkg-shlibdeps, which the
#   package's dependencies come from, is.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
    message(FATAL_ERROR "CPack's staging tree '${CPACK_TEMPORARY_DIRECTORY}' is not a folder")
  endif()
  # X: the execute bits for folders and for files that someone may already execute.
  execute_process(COMMAND chmod -R u=rwX,go=rX "${CPACK_TEMPORARY_DIRECTORY}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "chmod could not set the modes of the files in the package")
  endif()
  return()
endif()

# An ar member's header is 60 bytes: name 16, date 12, owner 6, group 6, mode 8 (octal, padded
# with blanks), size 10, and "`\n"; its data follows, padded to an even length.
set(rewrite_modes [=[
open(my $deb, "+<:raw", $ARGV[0]) or die "cannot open $ARGV[0]: $!\n";
my $magic = "";
read($deb, $magic, 8) == 8 && $magic eq "!<arch>\n" or die "$ARGV[0] is not an ar archive\n";
for (my $at = 8; ; ) {
  seek($deb, $at, 0) or die "cannot seek in $ARGV[0]\n";
  my $header = "";
  my $got = read($deb, $header, 60);
  last if $got == 0;
  $got == 60 && substr($header, 58, 2) eq "`\n" or die "a bad member header in $ARGV[0]\n";
  my $size = substr($header, 48, 10) + 0;
  seek($deb, $at + 40, 0) or die "cannot seek in $ARGV[0]\n";
  print $deb sprintf("%-8o", 0100644) or die "cannot write to $ARGV[0]\n";
  $at += 60 + $size + $size % 2;
}
close($deb) or die "cannot write to $ARGV[0]: $!\n";
]=])
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    execute_process(COMMAND perl -e "${rewrite_modes}" "${package}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "could not set the modes of the members of ${package}")
    endif()
  endif()
endforeach()
