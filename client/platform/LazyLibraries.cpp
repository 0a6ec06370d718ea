// FFmpeg and libcurl are opened when playwire first calls into them (FFmpeg
// ahead, on a thread of its own during the start), so that the program's
// own start, the window and the render driver do not wait for the loader
// to bind them and their dependencies. playwire links with --as-needed: a
// function of theirs that is not listed here makes the program name the
// library again, which the program tests catch.
#include "LazyLibraries.h"

#include "PlatformThreads.h"

LAZYLINK_LIBRARY(playwire_ffmpeg, "libavformat.so.59");
LAZYLINK_LIBRARY(playwire_curl, "libcurl.so.4");

void openMediaLibraries()
{
	setThreadName("libraryLoad");
	platform::lazyOpen(playwire_ffmpeg);
}

LAZYLINK_FUNCTION(playwire_ffmpeg, av_buffer_create);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_buffer_pool_get);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_buffer_pool_init2);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_buffer_pool_uninit);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_buffer_ref);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_buffer_unref);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_channel_layout_default);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_channel_layout_uninit);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_dump_format);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_frame_alloc);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_frame_clone);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_frame_free);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_frame_unref);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_free);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_freep);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_hwdevice_ctx_create);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_hwdevice_find_type_by_name);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_hwdevice_get_type_name);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_hwframe_transfer_data);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_image_fill_linesizes);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_image_fill_plane_sizes);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_malloc);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_packet_alloc);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_packet_free);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_rescale_rnd);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_samples_alloc);
LAZYLINK_FUNCTION(playwire_ffmpeg, av_strerror);
LAZYLINK_FUNCTION(playwire_ffmpeg, avcodec_align_dimensions2);
LAZYLINK_FUNCTION(playwire_ffmpeg, avcodec_alloc_context3);
LAZYLINK_FUNCTION(playwire_ffmpeg, avcodec_find_decoder);
LAZYLINK_FUNCTION(playwire_ffmpeg, avcodec_find_decoder_by_name);
LAZYLINK_FUNCTION(playwire_ffmpeg, avcodec_free_context);
LAZYLINK_FUNCTION(playwire_ffmpeg, avcodec_get_hw_config);
LAZYLINK_FUNCTION(playwire_ffmpeg, avcodec_open2);
LAZYLINK_FUNCTION(playwire_ffmpeg, avcodec_parameters_to_context);
LAZYLINK_FUNCTION(playwire_ffmpeg, avcodec_receive_frame);
LAZYLINK_FUNCTION(playwire_ffmpeg, avcodec_send_packet);
LAZYLINK_FUNCTION(playwire_ffmpeg, avformat_alloc_context);
LAZYLINK_FUNCTION(playwire_ffmpeg, avformat_close_input);
LAZYLINK_FUNCTION(playwire_ffmpeg, avformat_find_stream_info);
LAZYLINK_FUNCTION(playwire_ffmpeg, avformat_free_context);
LAZYLINK_FUNCTION(playwire_ffmpeg, avformat_open_input);
LAZYLINK_FUNCTION(playwire_ffmpeg, avio_alloc_context);
LAZYLINK_FUNCTION(playwire_ffmpeg, avio_context_free);
LAZYLINK_FUNCTION(playwire_curl, curl_easy_cleanup);
LAZYLINK_FUNCTION(playwire_curl, curl_easy_getinfo);
LAZYLINK_FUNCTION(playwire_curl, curl_easy_init);
LAZYLINK_FUNCTION(playwire_curl, curl_easy_perform);
LAZYLINK_FUNCTION(playwire_curl, curl_easy_setopt);
LAZYLINK_FUNCTION(playwire_curl, curl_easy_strerror);
LAZYLINK_FUNCTION(playwire_curl, curl_global_init);
LAZYLINK_FUNCTION(playwire_curl, curl_slist_append);
LAZYLINK_FUNCTION(playwire_curl, curl_slist_free_all);
LAZYLINK_FUNCTION(playwire_ffmpeg, swr_alloc_set_opts2);
LAZYLINK_FUNCTION(playwire_ffmpeg, swr_convert);
LAZYLINK_FUNCTION(playwire_ffmpeg, swr_free);
LAZYLINK_FUNCTION(playwire_ffmpeg, swr_init);
