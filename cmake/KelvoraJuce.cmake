# One static library holds every JUCE module the suite uses, compiled once.
# Products, tests and benchmarks link it and inherit its include directories
# and module definitions, so every translation unit sees one JUCE configuration.

pkg_check_modules(KELVORA_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
pkg_check_modules(KELVORA_IMAGE REQUIRED IMPORTED_TARGET zlib libpng libjpeg)
pkg_check_modules(KELVORA_RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)

add_library(kelvora_juce STATIC)

target_link_libraries(kelvora_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_audio_devices
        juce::juce_audio_basics
        juce::juce_dsp
        juce::juce_gui_extra
        juce::juce_gui_basics
        juce::juce_graphics
        juce::juce_events
        juce::juce_data_structures
        juce::juce_core
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::KELVORA_CODECS
        PkgConfig::KELVORA_IMAGE)

target_compile_definitions(kelvora_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_USE_MP3AUDIOFORMAT=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Re-export what the PRIVATE module links give this library (module include
# paths, JUCE_MODULE_AVAILABLE_* definitions) without pulling the module
# sources into every consumer; the system libraries follow as link-only
# dependencies of the static library.
target_include_directories(kelvora_juce
    INTERFACE $<TARGET_PROPERTY:kelvora_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(kelvora_juce
    INTERFACE $<TARGET_PROPERTY:kelvora_juce,COMPILE_DEFINITIONS>)

# Common settings for a product target made by juce_add_plugin.
function(kelvora_configure_product target)
    target_link_libraries(${target} PRIVATE kelvora_shared kelvora_juce)
endfunction()
