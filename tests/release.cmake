# corvane-release as its users run it: `verify` over every case of the minisign fixtures (the
# manifest's Base64 texts, and the .minisig/.pub files where they are the same signature), and
# `check` over manifests written here, with exact exit codes (0 offered, 2 none, 1 error).
set(minisign_dir ${CMAKE_SOURCE_DIR}/tests/data/minisign)
set(run_case ${CMAKE_CURRENT_SOURCE_DIR}/release/run_case.cmake)
file(READ ${minisign_dir}/index.json minisign_index)
string(JSON case_count LENGTH "${minisign_index}" cases)
math(EXPR last "${case_count} - 1")

function(release_case name rc)
  set(args ${ARGN})
  list(FIND args "--output" at)
  set(output_def "")
  if(NOT at EQUAL -1)
    math(EXPR value_at "${at} + 1")
    list(GET args ${value_at} regex)
    list(REMOVE_AT args ${value_at} ${at})
    set(output_def "-DEXPECT_OUTPUT=${regex}")
  endif()
  # Arguments travel as one text joined by "|" (no signature, key or path here holds one).
  string(REPLACE ";" "|" args_escaped "${args}")
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:corvane-release> "-DARGS=${args_escaped}"
                   -DEXPECT_RC=${rc} ${output_def} -P ${run_case})
  set_tests_properties(${name} PROPERTIES LABELS release)
endfunction()

foreach(i RANGE ${last})
  string(JSON id GET "${minisign_index}" cases ${i} id)
  string(JSON payload GET "${minisign_index}" cases ${i} payload)
  string(JSON sig_text GET "${minisign_index}" cases ${i} signature_text)
  string(JSON key_text GET "${minisign_index}" cases ${i} public_key_text)
  string(JSON sig_file GET "${minisign_index}" cases ${i} signature_file)
  string(JSON key_file GET "${minisign_index}" cases ${i} public_key_file)
  string(JSON offer GET "${minisign_index}" cases ${i} offer_version)
  string(JSON expected GET "${minisign_index}" cases ${i} expected)
  string(JSON note ERROR_VARIABLE no_note GET "${minisign_index}" cases ${i} signature_text_note)
  if(expected STREQUAL "valid")
    set(rc 0)
    set(out "verified: ")
  else()
    set(rc 1)
    set(out "corvane-release: ")
  endif()
  release_case(release.verify.${id} ${rc} verify ${minisign_dir}/${payload} ${sig_text}
               --pubkey ${key_text} --version ${offer} --output ${out})
  if(no_note)
    # The same signature read from its files.
    release_case(release.verify-files.${id} ${rc} verify ${minisign_dir}/${payload}
                 ${minisign_dir}/${sig_file} --pubkey ${minisign_dir}/${key_file} --version ${offer}
                 --output ${out})
  endif()
endforeach()

# The built-in key is the fixtures' configured key in a default build.
release_case(release.verify.built-in-key 0 verify ${minisign_dir}/payloads/app.zip
             ${minisign_dir}/sigs/app.zip.prehashed.minisig.b64 --output "by key 4607FF9C52C58D51")
release_case(release.verify.missing-package 1 verify ${minisign_dir}/payloads/absent.zip
             ${minisign_dir}/sigs/app.zip.prehashed.minisig --output "absent.zip: No such file")
release_case(release.usage 1 sign x --output "usage: corvane-release")

set(manifests ${CMAKE_CURRENT_BINARY_DIR}/release-manifests)
set(entry "{\"url\": \"https://dl.corvane.example/x.exe\", \"signature\": \"c2ln\"}")
file(WRITE ${manifests}/flat.json
     "{\"version\": \"v0.2.0\", \"url\": \"https://dl.corvane.example/x.exe\", \"signature\": \"c2ln\"}")
file(WRITE ${manifests}/platforms.json
     "{\"version\": \"0.2.0\", \"platforms\": {\"windows-x86_64\": ${entry}, \"windows-x86_64-nsis\": ${entry}, \"linux-x86_64\": ${entry}}}")
file(WRITE ${manifests}/linux.json
     "{\"version\": \"0.2.0\", \"platforms\": {\"linux-x86_64\": ${entry}, \"linux-x86_64-deb\": ${entry}}}")
file(WRITE ${manifests}/msi-only.json "{\"version\": \"0.2.0\", \"platforms\": {\"windows-x86_64-msi\": ${entry}}}")
file(WRITE ${manifests}/bad-date.json
     "{\"version\": \"0.2.0\", \"pub_date\": \"2024-02-30T00:00:00Z\", \"url\": \"https://d.example/x\", \"signature\": \"\"}")
file(WRITE ${manifests}/not-json.json "{\"version\": ")

release_case(release.check.flat 0 check ${manifests}/flat.json --output "update offered: 0.2.0 \\(current 0.1.0\\)")
release_case(release.check.nsis-entry 0 check ${manifests}/platforms.json --target windows-x86_64-nsis
             --output "entry: platforms.windows-x86_64-nsis")
# This build's own target is linux-x86_64-deb, then linux-x86_64.
release_case(release.check.linux-entry 0 check ${manifests}/platforms.json --output "entry: platforms.linux-x86_64")
release_case(release.check.linux-deb-entry 0 check ${manifests}/linux.json --output "entry: platforms.linux-x86_64-deb")
release_case(release.check.linux-plain-target 0 check ${manifests}/linux.json --target linux-x86_64
             --output "entry: platforms.linux-x86_64\n")
release_case(release.check.not-newer 2 check ${manifests}/flat.json --current v0.2.0
             --output "no update: 0.2.0 is not newer than 0.2.0")
release_case(release.check.build-metadata-tie-break 0 check ${manifests}/flat.json --current 0.2.0-rc.1)
release_case(release.check.no-entry 1 check ${manifests}/msi-only.json --target windows-x86_64-nsis
             --output "None of the fallback platforms `\\[\"windows-x86_64-nsis\", \"windows-x86_64\"\\]` were found")
release_case(release.check.bad-date 1 check ${manifests}/bad-date.json
             --output "invalid value for `pub_date`: input is out of range")
release_case(release.check.not-json 1 check ${manifests}/not-json.json --output "json.exception.parse_error")
release_case(release.check.http-refused 1 check http://127.0.0.1:9/latest.json
             --output "only https addresses are allowed")
