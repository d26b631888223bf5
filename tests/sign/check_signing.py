#!/usr/bin/env python3
"""The release signed as a maintainer signs it, and shipped files checked as
a person checks them: a throwaway certificate authority and code-signing
certificate, and another pair, made here with openssl in a private
temporary folder; the release signed with scripts/sign.sh and verified
against the first authority; the release file checks run on the signed file;
scripts/check-shipped.py and scripts/sign.sh run on a table of good and bad
cases, each expected to pass or to fail naming what is wrong.

The signed release is written to SIGNED_OUT for the end-to-end run of it.

Usage: check_signing.py SOURCE_DIR RELEASE_FILE SIGNED_OUT"""
import http.server
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading

failures = []
# The keys' passwords, which no output may show.
PASSWORDS = {"first": "first's password", "other": "other's password"}


def run(command, password=None):
    """(exit code, output) of a command; password: OLMKILL_SIGN_PASSWORD."""
    environment = dict(os.environ)
    if password is not None:
        environment["OLMKILL_SIGN_PASSWORD"] = password
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace", env=environment)
    return done.returncode, done.stdout


def openssl(*arguments):
    code, output = run(["openssl", *arguments])
    if code != 0:
        raise RuntimeError(f"openssl {' '.join(arguments)} failed:\n{output}")


def issue(folder, authority, name, usage):
    """A certificate for usage (an extended key usage) that authority issued,
    and its key: at folder/name.pem and folder/name.key."""
    at = lambda suffix: os.path.join(folder, name + suffix)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}",
            "-keyout", at(".key"), "-out", at(".csr"))
    with open(at(".ext"), "w") as extensions:
        extensions.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                         f"extendedKeyUsage=critical,{usage}\n")
    openssl("x509", "-req", "-in", at(".csr"), "-CA", authority + ".pem",
            "-CAkey", authority + ".key", "-CAcreateserial", "-days", "30",
            "-extfile", at(".ext"), "-out", at(".pem"))
    return at("")


def make_signer(folder, name, password):
    """A certificate authority of its own and a code-signing certificate it
    issued, with the key, in a PKCS#12 file: (the authority, the PKCS#12
    file), the authority's files at its name with .pem and .key."""
    authority = os.path.join(folder, f"{name} throwaway CA")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
            "-subj", f"/CN={name} throwaway CA", "-keyout", authority + ".key",
            "-out", authority + ".pem", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    signer = issue(folder, authority, f"{name} code signer", "codeSigning")
    with open(os.path.join(folder, name + ".password"), "w") as secret:
        secret.write(password + "\n")
    openssl("pkcs12", "-export", "-inkey", signer + ".key", "-in", signer + ".pem",
            "-certfile", authority + ".pem", "-passout",
            "file:" + os.path.join(folder, name + ".password"), "-out", signer + ".p12")
    return authority, signer + ".p12"


class TimeStampServer:
    """An RFC 3161 time-stamp server on the loopback address, openssl ts
    answering each request with a certificate that authority issued."""

    def __init__(self, folder, authority):
        tsa = issue(folder, authority, "throwaway time-stamp server", "timeStamping")
        config = os.path.join(folder, "tsa.cnf")
        with open(config, "w") as text:
            text.write(f"[tsa]\ndefault_tsa = here\n[here]\nserial = {folder}/tsa.serial\n"
                       f"signer_cert = {tsa}.pem\nsigner_key = {tsa}.key\n"
                       "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                       "digests = sha256\naccuracy = secs:1\ness_cert_id_alg = sha256\n")

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query, reply = os.path.join(folder, "query.tsq"), os.path.join(folder, "reply.tsr")
                with open(query, "wb") as request:
                    request.write(self.rfile.read(int(self.headers["Content-Length"])))
                code, output = run(["openssl", "ts", "-reply", "-config", config,
                                    "-queryfile", query, "-out", reply])
                body = open(reply, "rb").read() if code == 0 else output.encode()
                self.send_response(200 if code == 0 else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def certificate_table(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<II", data, pe + 24 + 96 + 8 * 4)


def section(data, wanted):
    """(file offset, size) of a section."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], \
        struct.unpack_from("<H", data, pe + 20)[0]
    for i in range(count):
        name, _, _, size, offset = struct.unpack_from("<8sIIII", data, pe + 24 + optional_size + 40 * i)
        if name.rstrip(b"\0") == wanted:
            return offset, size
    raise ValueError(f"no section {wanted}")


def changed(source, target, offset, checksum=False):
    """A copy of source with the byte at offset changed; with checksum, the
    PE header's checksum made to agree, as a link would make it."""
    data = bytearray(open(source, "rb").read())
    data[offset] ^= 0x01
    if checksum:
        at = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
        struct.pack_into("<I", data, at, 0)
        total = sum(struct.unpack_from(f"<{len(data) // 2}H", data))
        while total >> 16:
            total = (total & 0xFFFF) + (total >> 16)
        struct.pack_into("<I", data, at, total + len(data))
    open(target, "wb").write(data)


def expect(name, code, output, exit_code, texts, absent=None):
    print(f"--- {name}: exit {code}\n{output.rstrip()}")
    problems = []
    if code != exit_code:
        problems.append(f"exit {code}, expected {exit_code}")
    problems += [f"no {text!r} in its output" for text in texts if text not in output]
    problems += ["its output shows a password" for secret in PASSWORDS.values() if secret in output]
    if absent and os.path.lexists(absent):
        problems.append(f"{absent} was written")
    for problem in problems:
        failures.append(f"{name}: {problem}")
    print("PASS" if not problems else "FAIL", name)


def main():
    source, release, signed_out = (os.path.abspath(p) for p in sys.argv[1:4])
    sign, check = os.path.join(source, "scripts", "sign.sh"), \
        os.path.join(source, "scripts", "check-shipped.py")
    if os.path.lexists(signed_out):
        os.remove(signed_out)
    os.umask(0o077)
    work = tempfile.mkdtemp(prefix="olmkill-signing-", dir=os.environ.get("OLMKILL_TEST_ROOT"))
    server = None
    try:
        authority, p12 = make_signer(work, "first", PASSWORDS["first"])
        ca = authority + ".pem"
        _, other_p12 = make_signer(work, "other", PASSWORDS["other"])
        server = TimeStampServer(work, authority)
        # The maintainer's way: the password in a file, the signed file beside
        # the release.
        unsigned = os.path.join(work, "OLMKill.exe")
        shutil.copy(release, unsigned)
        signed = os.path.join(work, "OLMKill-signed.exe")
        expect("sign the release", *run([sign, "--pkcs12", p12, "--password-file",
                                         os.path.join(work, "first.password"), unsigned]),
               0, [f"{signed} signed"])
        if not os.path.exists(signed):
            return report()
        size, signed_size = os.path.getsize(release), os.path.getsize(signed)
        print(f"the release {size} bytes, signed {signed_size} bytes "
              f"(certificate table {certificate_table(open(signed, 'rb').read())})")
        expect("verify against the first authority",
               *run(["osslsigncode", "verify", "-CAfile", ca, "-in", signed]),
               0, ["Signature verification: ok", "/CN=first code signer",
                   "Timestamp is not available"])
        expect("the release file checks on the signed file",
               *run([sys.executable, os.path.join(source, "tests", "pe", "check_release.py"),
                     signed]), 0, [" 0 failed"])

        # The password from the environment, the signed file named.
        by_other = os.path.join(work, "by-other.exe")
        expect("sign with another certificate, the password from the environment",
               *run([sign, "--pkcs12", other_p12, "--out", by_other, release],
                    PASSWORDS["other"]),
               0, [f"{by_other} signed"])

        # A time stamp asked for: the test's own server gives it.
        stamped = os.path.join(work, "stamped.exe")
        expect("sign with a time stamp", *run([sign, "--pkcs12", p12, "--timestamp", server.url,
                                               "--out", stamped, release], PASSWORDS["first"]),
               0, [f"{stamped} signed"])
        print(f"time-stamped: {os.path.getsize(stamped) if os.path.exists(stamped) else '-'} bytes")

        data = open(signed, "rb").read()
        text_at = section(data, b".text")[0] + 0x100
        tampered, damaged = os.path.join(work, "tampered.exe"), os.path.join(work, "damaged.exe")
        changed(signed, tampered, text_at)
        changed(signed, damaged, len(data) - 100)
        # Another commit's release: one text of it other, signed as it ships.
        other_commit = os.path.join(work, "other-commit.exe")
        rsrc_at = section(data, b".rsrc")[0]
        changed(release, os.path.join(work, "other-commit-unsigned.exe"),
                rsrc_at + data[rsrc_at:].index("1, 0, 0, 1".encode("utf-16-le")) + 18,
                checksum=True)
        expect("sign another commit's release",
               *run([sign, "--pkcs12", p12, "--out", other_commit,
                     os.path.join(work, "other-commit-unsigned.exe")], PASSWORDS["first"]),
               0, [f"{other_commit} signed"])

        checks = [
            # name, shipped file, options, exit code, texts its output must hold
            ("the signed release", signed, ["--ca", ca], 0,
             ["verified against", "no time stamp", "without its signature is the release of",
              "the same"]),
            ("the time-stamped release", stamped, ["--ca", ca, "--tsa-ca", ca], 0,
             [f"time stamp verified against {ca}", "is the commit's release"]),
            ("the time-stamped release, its server's authority not named", stamped,
             ["--ca", ca], 1, ["its time stamp does not verify against the system's"]),
            ("a byte changed after signing", tampered, ["--ca", ca], 1,
             [f"first difference at offset {text_at:#x}, in section .text",
              "the file was changed after signing"]),
            ("a byte of the signature changed", damaged, ["--ca", ca], 1,
             ["without its signature is the release of",
              "changed after signing: it does not match the signer's key"]),
            ("another commit's release, signed", other_commit, ["--ca", ca], 1,
             ["in section .rsrc", "verified against"]),
            ("signed with another certificate", by_other, ["--ca", ca], 1,
             ["does not vouch for: signed by /CN=other code signer, issued by /CN=other throwaway"]),
            ("the unsigned release", release, [], 0, ["is the release of", "the same"]),
            ("a signed file and no authority named", signed, [], 2, ["--ca"]),
            ("an unsigned file and an authority named", release, ["--ca", ca], 1,
             ["is not signed"]),
        ]
        for name, shipped, options, exit_code, texts in checks:
            expect(f"check {name}", *run([sys.executable, check, shipped, "HEAD", "--reference",
                                          release, *options]), exit_code, texts)

        # Signings that must fail, leaving no signed file: an old one at the
        # place too goes first.
        not_signed = os.path.join(work, "not-signed.exe")
        # A port bound but not listening: nothing answers there.
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        nowhere = f"http://127.0.0.1:{closed.getsockname()[1]}/"
        signings = [
            # name, options, password, texts its output must hold
            ("a wrong password", ["--pkcs12", p12], "not the password",
             ["the password does not open", "nothing signed"]),
            ("a time-stamp server that doesn't answer",
             ["--pkcs12", p12, "--timestamp", nowhere], PASSWORDS["first"],
             [f"time-stamp server {nowhere} gave no time stamp"]),
            ("a key in the source tree",
             ["--pkcs12", os.path.join(source, "tests", "CMakeLists.txt")], PASSWORDS["first"],
             ["lies in the source tree"]),
        ]
        for name, options, password, texts in signings:
            shutil.copy(signed, not_signed)
            expect(f"sign with {name}",
                   *run([sign, *options, "--out", not_signed, release], password), 1, texts,
                   absent=not_signed)
        closed.close()
        # The signed file named as the release itself: the release stays.
        same = os.path.join(work, "same.exe")
        shutil.copy(release, same)
        expect("sign into the file to sign", *run([sign, "--pkcs12", p12, "--out", same, same],
                                                  PASSWORDS["first"]), 1, ["can't replace"])
        if open(same, "rb").read() != open(release, "rb").read():
            failures.append(f"sign into the file to sign: {same} changed")

        os.makedirs(os.path.dirname(signed_out), exist_ok=True)
        shutil.copy(signed, signed_out)
        os.chmod(signed_out, 0o755)
    finally:
        if server:
            server.close()
        shutil.rmtree(work)
    return report()


def report():
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


sys.exit(main())
