#!/usr/bin/env python3
"""Checks a shipped OLMKill.exe against the commit it was built from: the
release of that commit, built again from a clone, must be the same bytes.
A signed file is compared without its signature (osslsigncode
remove-signature, which gives back the unsigned bytes), and its signature is
verified against the certificate authority the person names (--ca): the
signer's certificate must lead to it; a time stamp, if the signature has
one, must verify too.

Usage: scripts/check-shipped.py SHIPPED COMMIT [--ca CERT.pem] [--tsa-ca CERT.pem]
                                [--repository DIR] [--reference FILE]
  --tsa-ca CERT.pem the authority a time stamp must lead to, the system's
                    (/etc/ssl/certs) unless given
  --repository DIR  the repository holding COMMIT, this one unless given
  --reference FILE  a release already built from COMMIT, instead of a build

Exit status 0 when everything checked agrees; 1, naming what differs, when
not; 2 when the check could not be made."""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The packages whose versions decide the release's bytes (docs/build.md).
TOOLCHAIN = ["gcc-mingw-w64-i686-win32", "g++-mingw-w64-i686-win32",
             "binutils-mingw-w64-i686", "mingw-w64-i686-dev", "cmake", "python3"]
CERTIFICATE_TABLE = 4


class CannotCheck(Exception):
    """The check could not be made: a missing file, tool or commit."""


def run(command, **options):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors="replace", **options)


def pe_layout(data):
    """(header fields, sections, certificate table, checksum offset) of a PE
    file: the fields a signature or a link changes, [(name, file offset,
    size)], (offset, size) of the certificate table, (0, 0) when unsigned,
    and where the header's checksum lies."""
    if data[:2] != b"MZ" or len(data) < 0x40:
        raise CannotCheck("not a Windows program (no MZ header)")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise CannotCheck("not a Windows program (no PE header)")
    count, _, _, _, optional_size = struct.unpack_from("<HIIIH", data, pe + 6)
    opt = pe + 24
    fields = {"time stamp": struct.unpack_from("<I", data, pe + 8)[0],
              "checksum": struct.unpack_from("<I", data, opt + 64)[0]}
    table = struct.unpack_from("<II", data, opt + 96 + 8 * CERTIFICATE_TABLE)
    sections = []
    for i in range(count):
        name, _, _, size, offset = struct.unpack_from("<8sIIII", data, opt + optional_size + 40 * i)
        if size:  # uninitialised data has no bytes in the file
            sections.append((name.rstrip(b"\0").decode(errors="replace"), offset, size))
    return fields, sections, table, opt + 64


def where(data, offset):
    """The part of a PE file an offset lies in."""
    sections = pe_layout(data)[1]
    for name, start, size in sections:
        if start <= offset < start + size:
            return f"section {name}"
    if offset < min((start for _, start, _ in sections), default=len(data)):
        return "the headers"
    return "past the sections"


def differences(expected, got):
    """What differs between two files, as lines of text; none when equal.
    The checksum follows every other change (osslsigncode remove-signature
    computes it anew): the first difference named is the first elsewhere."""
    if expected == got:
        return []
    fields, _, _, checksum = pe_layout(expected)
    fields_got = pe_layout(got)[0]
    first = next((i for i, (a, b) in enumerate(zip(expected, got))
                  if a != b and not checksum <= i < checksum + 4),
                 min(len(expected), len(got)))
    lines = [f"both {len(got)} bytes" if len(got) == len(expected)
             else f"{len(got)} bytes, the commit's release {len(expected)}"]
    if first < max(len(expected), len(got)):
        lines.append(f"first difference at offset {first:#x}, in {where(expected, first)} "
                     "of the commit's release")
    for name, value in fields.items():
        value_got = fields_got[name]
        if value_got != value:
            lines.append(f"PE header {name} {value_got:#010x}, the commit's release {value:#010x}")
    return lines


def osslsigncode(*arguments):
    if not shutil.which("osslsigncode"):
        raise CannotCheck("osslsigncode missing: scripts/setup.sh sign installs it")
    return run(["osslsigncode", *arguments])


def without_signature(path, work):
    unsigned = os.path.join(work, "unsigned.exe")
    removed = osslsigncode("remove-signature", "-in", path, "-out", unsigned)
    if removed.returncode != 0:
        raise CannotCheck(f"osslsigncode cannot remove the signature:\n{removed.stdout}")
    return open(unsigned, "rb").read()


def field(output, label):
    """The first value printed after "label:" in osslsigncode's output."""
    for line in output.splitlines():
        name, colon, value = line.strip().partition(":")
        if colon and name.strip() == label and value.split():
            return value.split()[0] if label.endswith("digest") else value.strip()
    return None


def signature_problems(path, ca, tsa_ca):
    """What is wrong with the file's signature, checked against ca, and with
    its time stamp, if it has one, checked against tsa_ca (None: the
    system's certificate authorities); none when both verify."""
    verified = osslsigncode("verify", "-CAfile", ca, *(["-TSA-CAfile", tsa_ca] if tsa_ca else []),
                            "-in", path)
    if verified.returncode == 0 and "Signature verification: ok" in verified.stdout:
        print(f"check: signature verified against {ca}: signed by "
              f"{field(verified.stdout, 'Subject')}, issued by {field(verified.stdout, 'Issuer')}")
        # osslsigncode counts a signature whose time stamp fails as verified.
        stamp = field(verified.stdout, "Timestamp Server Signature verification")
        authorities = tsa_ca or "the system's certificate authorities"
        if stamp is None:
            print("check: no time stamp")
        elif stamp != "ok":
            return [f"signature: its time stamp does not verify against {authorities} "
                    "(--tsa-ca names others)"]
        else:
            print(f"check: time stamp verified against {authorities}")
        return []
    output = verified.stdout
    signed = field(output, "Current message digest")
    calculated = field(output, "Calculated message digest")
    if signed and calculated and signed != calculated:
        return [f"signature: the file was changed after signing: its digest {calculated}, "
                f"the signed one {signed}"]
    if signed is None:
        return ["signature: osslsigncode finds none that it can read:\n" + output]
    signer = f"signed by {field(output, 'Subject')}, issued by {field(output, 'Issuer')}"
    if "PKCS7_signatureVerify:signature failure" in output:
        return [f"signature: changed after signing: it does not match the signer's key ({signer})"]
    errors = sorted({line.strip() for line in output.splitlines()
                     if line.strip().startswith("Error:") or "Verify error:" in line})
    if "certificate verify error" in output:
        return [f"signature: made with a certificate that {ca} does not vouch for: {signer}"
                + "".join(f"\n    osslsigncode: {e}" for e in errors)]
    return [f"signature: does not verify against {ca} ({signer}):\n" + output]


def build_release(repository, commit, work):
    """The release of commit, built in a clone of repository in work."""
    resolved = run(["git", "-C", repository, "rev-parse", "--verify", "--quiet",
                    commit + "^{commit}"])
    if resolved.returncode != 0:
        raise CannotCheck(f"no commit {commit} in {repository}")
    commit = resolved.stdout.strip()
    versions = run(["dpkg-query", "-W", *TOOLCHAIN]) if shutil.which("dpkg-query") else None
    if versions is not None:
        print("check: building with " + "; ".join(versions.stdout.split("\n")).strip("; "))
    clone = os.path.join(work, "clone")
    for step in (["git", "clone", "-q", "--no-checkout", repository, clone],
                 ["git", "-C", clone, "checkout", "-q", commit]):
        done = run(step)
        if done.returncode != 0:
            raise CannotCheck(f"{' '.join(step)} failed:\n{done.stdout}")
    # A make of its own: nothing of a make that runs this one (its variables,
    # its jobs) reaches it.
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    built = run(["make", "-C", clone, "release"], env=environment)
    if built.returncode != 0:
        raise CannotCheck(f"make release of {commit} failed:\n{built.stdout}")
    print(f"check: built the release of {commit} in a clone under {work}")
    return open(os.path.join(clone, "dist", "OLMKill.exe"), "rb").read()


def check(args, work):
    shipped = open(args.shipped, "rb").read()
    signed = pe_layout(shipped)[2] != (0, 0)
    if signed and not args.ca:
        raise CannotCheck(f"{args.shipped} is signed: name the certificate authority its "
                          "signer's certificate must lead to with --ca CERT.pem")
    problems = []
    if args.ca and not signed:
        problems.append(f"signature: {args.shipped} is not signed, and --ca names {args.ca}")
    if signed:
        problems += signature_problems(args.shipped, args.ca, args.tsa_ca)
    compared = without_signature(args.shipped, work) if signed else shipped
    if args.reference:
        expected = open(args.reference, "rb").read()
    else:
        expected = build_release(args.repository, args.commit, work)
    found = differences(expected, compared)
    shown = f"{args.shipped}{' without its signature' if signed else ''}"
    if found:
        problems.append(f"bytes: {shown} is not the release of {args.commit}: " + "; ".join(found))
    else:
        print(f"check: {shown} is the release of {args.commit}, the same {len(expected)} bytes")
    return problems


def main():
    parser = argparse.ArgumentParser(description="Checks a shipped file against its commit.")
    parser.add_argument("shipped")
    parser.add_argument("commit")
    parser.add_argument("--ca", help="the certificate authority (PEM) a signature must lead to")
    parser.add_argument("--tsa-ca", help="the certificate authority (PEM) a time stamp must "
                        "lead to, the system's unless given")
    parser.add_argument("--repository", default=os.path.dirname(HERE))
    parser.add_argument("--reference", help="a release already built from COMMIT")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="olmkill-check-")
    try:
        problems = check(args, work)
    except (CannotCheck, OSError) as error:
        print(f"check: cannot check: {error}", file=sys.stderr)
        return 2
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print(f"check: DIFFERS: {problem}", file=sys.stderr)
    if not problems:
        print("check: the shipped file is the commit's release")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
