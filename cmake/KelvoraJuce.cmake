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

# JUCE 7's LV2 hosting breaks two rules of the LV2 contract (an instance
# cleaned up without having been activated, ports connected to nothing);
# shared/Lv2InstanceGuard takes the place of lilv's instantiate for JUCE's
# LV2 format in every program linking this library and keeps them.
target_sources(kelvora_juce PRIVATE "${PROJECT_SOURCE_DIR}/shared/Lv2InstanceGuard.cpp")
target_link_options(kelvora_juce INTERFACE "LINKER:--wrap=lilv_plugin_instantiate")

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
# JUCE's headers count as system headers for the project's code, so warnings
# are reported for the project's own lines only.
target_include_directories(kelvora_juce SYSTEM
    INTERFACE $<TARGET_PROPERTY:kelvora_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(kelvora_juce
    INTERFACE $<TARGET_PROPERTY:kelvora_juce,COMPILE_DEFINITIONS>)

# Common settings for a product target made by juce_add_plugin. A product
# with a standalone program runs it in the suite's own application class
# (shared/StandaloneApplication) instead of JUCE's: it checks the settings
# file before anything reads it and quits on SIGINT, SIGTERM and SIGHUP the
# way closing the window does. That source is compiled into the standalone
# program itself, which knows the product's name and version.
function(kelvora_configure_product target)
    target_link_libraries(${target} PRIVATE kelvora_shared kelvora_juce)

    if(TARGET ${target}_Standalone)
        target_sources(${target}_Standalone PRIVATE
            "${PROJECT_SOURCE_DIR}/shared/StandaloneApplication.cpp"
            "${PROJECT_SOURCE_DIR}/shared/StandaloneWindow.cpp")
        target_compile_definitions(${target}_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
        target_link_libraries(${target}_Standalone PRIVATE kelvora_shared)
    endif()
endfunction()

# JUCE's recommended warning flags on the project's own sources only: every
# target defined under <dir>, every source file that lies in the project (not
# JUCE's module sources that juce_add_plugin adds to a product target).
function(kelvora_enable_warnings_in dir)
    get_property(warning_flags TARGET juce::juce_recommended_warning_flags PROPERTY INTERFACE_COMPILE_OPTIONS)
    if(KELVORA_WARNINGS_AS_ERRORS)
        list(APPEND warning_flags -Werror)
    endif()
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        foreach(source IN LISTS sources)
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" OUTPUT_VARIABLE path)
            cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE inside)
            if(inside)
                set_property(SOURCE "${path}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${warning_flags})
            endif()
        endforeach()
    endforeach()
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        kelvora_enable_warnings_in("${subdir}")
    endforeach()
endfunction()
