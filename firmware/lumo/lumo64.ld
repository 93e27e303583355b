/* Link layout of the AArch64 image in the camera processor's RAM: the image
   from 0x4000 (the first 16 KiB stay unmapped), then the framework heap from
   the end of the common section up to 16 KiB below the top of RAM (cinitialize).
   The bounds of each output section are the symbols the start-up code clears
   by and the configuration listing measures (lumoImageSections). */
ENTRY(_start)

MEMORY
{
  RAM (rwx) : ORIGIN = 0x4000, LENGTH = 0xE00000 - 0x4000
}

SECTIONS
{
  .text : ALIGN(2048)
  {
    __text_start = .;
    KEEP(*(.text.entry))
    KEEP(*(.text.vectors))
    *(.text .text.*)
    __text_end = .;
  } > RAM

  .cstring : ALIGN(8)
  {
    __cstring_start = .;
    *(.rodata.str*)
    __cstring_end = .;
  } > RAM

  .const : ALIGN(16)
  {
    __const_start = .;
    *(.rodata .rodata.*)
    . = ALIGN(8);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    *(.eh_frame .eh_frame_hdr .gcc_except_table*)
    __const_end = .;
  } > RAM

  .data : ALIGN(16)
  {
    __data_start = .;
    *(.data .data.*)
    *(.got .got.*)
    /* loaded with the image and never cleared: the restart counter */
    KEEP(*(.init_once))
    __data_end = .;
  } > RAM

  /* Reset stacks and save areas: kept across a warm resume. */
  .noinit (NOLOAD) : ALIGN(16)
  {
    __noinit_start = .;
    *(.noinit .noinit.*)
    __noinit_end = .;
  } > RAM

  .bss (NOLOAD) : ALIGN(16)
  {
    __zero_fill_start = .;
    *(.bss .bss.*)
    __zero_fill_end = .;
    . = ALIGN(16);
    __common_start = .;
    *(COMMON)
    __common_end = .;
  } > RAM

  /DISCARD/ : { *(.comment) *(.note*) }
}
