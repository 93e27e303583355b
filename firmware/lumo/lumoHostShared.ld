/* Added to the host linker's default script for the shared firmware library
   of the host build: the start of its initialised data, as a program's start
   files mark it (__data_start), for the image's section sizes
   (lumoImageSections in lumoStartup.cpp). */
SECTIONS
{
  .lumo_data_start : { PROVIDE_HIDDEN(__data_start = .); }
}
INSERT BEFORE .data;
