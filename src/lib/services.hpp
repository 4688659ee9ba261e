#pragma once
// Desktop and web services: one header for the dispatcher.
//
// Command bodies (all free functions in namespace brimble; the synchronous HTTP ones are
// meant for the outside pool, local file work for the blocking pool: post them there from
// the command's coroutine, lib/blocking.hpp):
//
//   command                          body                                              run
//   wiki_search {query}              wiki_search(query)        -> Result<vector<WikiSearchResult>>   A, outside pool
//   wiki_fetch_page {url}            wiki_fetch_page(url)      -> Result<WikiFetchResult>            A, outside pool
//   wiki_save_page {url}             wiki_save_page(url)       -> Result<WikiFetchResult>            A, outside pool
//   get_system_fonts                 get_system_fonts()        -> SystemFonts (never fails)          A, blocking pool
//   get_app_version                  get_app_version()         -> std::string                        S, UI thread
//   get_update_info (update)         get_update_info(app.update_info) -> optional<string>: answer it
//                                    as a JSON string, or null                                      S, UI thread
//   get_changelog (app)              get_changelog(candidates) -> Result<std::string>; candidates are
//                                    resource/_up_/CHANGELOG.md, resource/CHANGELOG.md (when the shell
//                                    reports a resource folder), then dev/CHANGELOG.md               A, blocking pool
//   open_external_url {url}          open_external_url(url)    -> Result<void>                       S, UI thread
//   request_notification_permission  request_notification_permission() -> std::string ("granted")  S, UI thread
//   show_notification {title, body}  app.shell().notify(title, body), then null; returns at once,
//                                    delivered by the shell as every other notification          S, UI thread
//   http_post_form {url, fields}     http_post_form(url, fields) -> Result<HttpPostFormResponse>     A, outside pool
//
// Setup step 1 (UI thread, before the data folder is touched):
//   auto gate = run_version_gate(shell, BRIMBLE_VERSION_CHECK_URL);
//   if (!gate.proceed) exit_after_gate();          // status 0; the box has been shown
//   app.update_info = gate.update_info;            // step 2
//
// Records for the replies (json::to_compact): WikiSearchResult, WikiFetchResult, SystemFonts,
// HttpPostFormResponse; VersionCheckResponse is read from the version service's reply.
// Error texts are the commands' own and go back unchanged.
#include "lib/app_info.hpp"
#include "lib/desktop.hpp"
#include "lib/fonts.hpp"
#include "lib/form_post.hpp"
#include "lib/version_check.hpp"
#include "lib/wiki.hpp"
