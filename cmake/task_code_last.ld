/* Augments the default linker script (INSERT): the code of the modules that run
   only inside a task goes after the rest of .text, so that the code the daemon
   runs to start and to answer health checks shares fewer pages with it. The
   kernel maps a program's code 64 KiB around each page that it faults in, so
   code touched at idle that is scattered between task code keeps task code
   resident too. Matched by the mangled names of the modules' namespaces, in the
   sections that -ffunction-sections gives each function. */
SECTIONS
{
  .text.tasks :
  {
    *(.text.unlikely._ZN10gotemplate* .text.unlikely._ZNK10gotemplate*
      .text.unlikely._ZN2vq9nodefiles* .text.unlikely._ZNK2vq9nodefiles*
      .text.unlikely._ZN2vq8packages* .text.unlikely._ZNK2vq8packages*
      .text.unlikely._ZN2vq5tasks* .text.unlikely._ZNK2vq5tasks*
      .text.unlikely._ZN2vq5files* .text.unlikely._ZNK2vq5files*
      .text.unlikely._ZN2vq3pki* .text.unlikely._ZNK2vq3pki*
      .text.unlikely._ZN2vq7version* .text.unlikely._ZNK2vq7version*
      .text.unlikely._ZN8nlohmann* .text.unlikely._ZNK8nlohmann*)
    *(.text._ZN10gotemplate* .text._ZNK10gotemplate*
      .text._ZN2vq9nodefiles* .text._ZNK2vq9nodefiles*
      .text._ZN2vq8packages* .text._ZNK2vq8packages*
      .text._ZN2vq5tasks* .text._ZNK2vq5tasks*
      .text._ZN2vq5files* .text._ZNK2vq5files*
      .text._ZN2vq3pki* .text._ZNK2vq3pki*
      .text._ZN2vq7version* .text._ZNK2vq7version*
      .text._ZN8nlohmann* .text._ZNK8nlohmann*)
  }
}
INSERT AFTER .text;
