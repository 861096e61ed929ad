# The project's layers, lowest first, and what each folder may include: itself and the folders
# named after it, all of them earlier in the list, so that no two folders can reach each other.
# The build adds the folders in this order; check_layers.cmake (ctest: layers) holds every
# include of code that a program links to it. Test code (tests, fixtures, harnesses and
# platform/testing/) may use more.
set(SB_LAYERS
  platform    # stand-ins for the platform: kernel, console, file names, memory seam, bytes
  runtime     # the task's services: context, status and log, catalogue, formats, paths, stop
  config      # readers and records: configuration table files, tag names, records, stations
  convert     # block-to-tag and tag-to-block conversion, date and time fields
  dispatch    # watch table and change cycle
  exchange    # message layout, mailbox, link, incoming messages, store, requests, handshake
  loading     # the loading of the configuration into the exchange's stations
  task        # registration, the start-up sequence, the main loop, the reset of all state
  tools       # configuration table writer, ctbuild, ctdump and its check, mvtag
  sim/peer    # simulated I/O servers, written from the message layout alone
  sim         # the simulation host and mvkernel-host
  modbus      # tagrelay-modbus, the Modbus I/O server (where libmodbus is found)
)
# Above every layer, built only on request: they may use all of them, and nothing uses them.
set(SB_TOP_FOLDERS bench fuzz)
set(SB_USES_platform "")
set(SB_USES_runtime  platform)
set(SB_USES_config   runtime platform)
set(SB_USES_convert  config runtime platform)
set(SB_USES_dispatch runtime platform)
set(SB_USES_exchange dispatch convert config runtime platform)
set(SB_USES_loading  exchange dispatch convert config runtime platform)
set(SB_USES_task     loading exchange dispatch convert config runtime platform)
set(SB_USES_tools    convert config runtime platform)
set(SB_USES_sim/peer platform)
set(SB_USES_sim      sim/peer tools task loading exchange dispatch convert config runtime platform)
set(SB_USES_modbus   tools platform)

# Test code: whatever only test programs compile.
set(SB_TEST_CODE_REGEX "(_test\\.cpp|_test_support\\.h|_fixture\\.h|_harness\\.h|_test_main\\.cpp)$|^platform/testing/")
