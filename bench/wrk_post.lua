-- wrk script of the throughput benchmark (scripts/bench.sh): every request is the POST of the
-- logon form, its body taken from the environment variable WEBLOGON_BENCH_BODY.
wrk.method = "POST"
wrk.body = os.getenv("WEBLOGON_BENCH_BODY")
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
