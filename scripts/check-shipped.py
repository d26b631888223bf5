#!/usr/bin/python3
"""Checks a shipped OLMKill.exe against the commit it was built from: the
release of that commit, built again from a clone, must be the same bytes.
The shipped file is copied once into a private folder and every step reads
that copy, so that a file changing under the check can't pass one step as
one thing and another as another.

A signed file is compared without its signature (osslsigncode
remove-signature, which gives back the unsigned bytes), and the signature
must be ours and nothing more: one certificate entry that ends the file,
holding one SignedData of one signer whose certificate has the fingerprint
the person pins (--signer) and leads to the authority they name (--ca),
canonical DER, holding that certificate and its chain to --ca and no other,
no revocation data, no empty attribute set, no nested signature and no
unauthenticated attribute but a time stamp from the authority --tsa-ca
names (none without it). Signed files carry data past their signature
unnoticed by a plain verification; this check refuses any.

Usage: scripts/check-shipped.py SHIPPED COMMIT [--ca CERT.pem --signer SHA256]
                                [--tsa-ca CERT.pem] [--repository DIR] [--reference FILE]
  --ca CERT.pem     the authority the signer's certificate must lead to
  --signer SHA256   the SHA-256 fingerprint of the signer's certificate, as
                    openssl x509 -noout -fingerprint -sha256 prints it
                    (colons and letter case optional)
  --tsa-ca CERT.pem the authority a time stamp must lead to; without it a
                    time stamp is refused
  --repository DIR  the repository holding COMMIT, this one unless given
  --reference FILE  a release already built from COMMIT, instead of a build

Exit status 0 when everything checked agrees; 1, naming what differs, when
not; 2 when the check could not be made."""
import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

try:
    from asn1crypto import cms, core, pem, x509, parser as der_parser
except ImportError:  # named when a signed file is checked
    cms = core = pem = x509 = der_parser = None

HERE = os.path.dirname(os.path.abspath(__file__))
# The packages whose versions decide the release's bytes (docs/build.md).
TOOLCHAIN = ["gcc-mingw-w64-i686-win32", "g++-mingw-w64-i686-win32",
             "binutils-mingw-w64-i686", "mingw-w64-i686-dev", "cmake", "python3"]
CERTIFICATE_TABLE = 4
# WIN_CERTIFICATE: a revision 2.0 entry holding a PKCS#7 SignedData.
WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0200, 0x0002
NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
# The unauthenticated attributes a signature may carry: its time stamp.
RFC3161_TIME_STAMP = "1.3.6.1.4.1.311.3.3.1"
TIME_STAMPS = {RFC3161_TIME_STAMP: "an RFC 3161 time stamp",
               "1.2.840.113549.1.9.6": "a countersignature"}
# What the commit's build gets of the caller's environment: nothing but the
# programs' path and the locale; its home and temporary folder are its own.
BUILD_ENVIRONMENT = ("PATH", "LANG", "LANGUAGE")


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


def pe_checksum(data, at):
    """The checksum a PE file's header should hold, its field at at: the
    16-bit words summed with their carries, the field taken as zero, and the
    file's length added."""
    words = data[:at] + bytes(4) + data[at + 4:] + bytes(len(data) % 2)
    total = sum(struct.unpack(f"<{len(words) // 2}H", words))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def entry_problems(data):
    """What is wrong with a signed file's certificate table, which must be
    one WIN_CERTIFICATE ending the file, the DER signature padded with zeros
    to 8 bytes, and with its header's checksum: (lines of text, the DER
    signature or None when there is none to read)."""
    _, _, (offset, size), checksum_at = pe_layout(data)
    problems = []
    declared = struct.unpack_from("<I", data, checksum_at)[0]
    actual = pe_checksum(data, checksum_at)
    if declared != actual:
        problems.append(f"bytes: the PE header checksum {declared:#010x} is not the file's, "
                        f"{actual:#010x}")
    if offset + size != len(data):
        problems.append(f"signature: the certificate table, {size} bytes at {offset:#x}, ends at "
                        f"{offset + size:#x}, the file at {len(data):#x}")
    if size < 8 or offset + 8 > len(data):
        return problems + [f"signature: no certificate entry at {offset:#x}: the table is "
                           f"{size} bytes"], None
    length, revision, kind = struct.unpack_from("<IHH", data, offset)
    if revision != WIN_CERT_REVISION_2_0:
        problems.append(f"signature: the certificate entry at {offset:#x} is of revision "
                        f"{revision:#06x}, not 0x0200")
    if kind != WIN_CERT_TYPE_PKCS_SIGNED_DATA:
        problems.append(f"signature: the certificate entry at {offset:#x} is of type {kind}, "
                        "not WIN_CERT_TYPE_PKCS_SIGNED_DATA (2)")
    entry = data[offset + 8:offset + min(length, size)]
    try:
        value = der_parser.parse(entry)
    except ValueError as error:
        return problems + [f"signature: the certificate entry at {offset:#x} holds no DER "
                           f"value ({length} bytes): {error}"], None
    der = entry[:sum(len(part) for part in value[3:6])]
    end = offset + 8 + len(der)
    padded = 8 + len(der) + -len(der) % 8
    if length != padded:
        problems.append(f"signature: the certificate entry at {offset:#x} is {length} bytes, its "
                        f"signature {len(der)}, padded to 8 bytes {padded}: "
                        f"{length - 8 - len(der)} bytes follow the signature, from {end:#x}")
    if size != length:
        problems.append(f"signature: the certificate table at {offset:#x} is {size} bytes, its "
                        f"first entry {length}: {size - length} bytes of the table follow the "
                        f"entry, from {offset + length:#x}")
    padding = data[end:offset + min(length, size, padded)]
    if padding.strip(b"\0"):
        problems.append(f"signature: the padding after the signature, {len(padding)} bytes at "
                        f"{end:#x}, is not zeros: {padding.hex(' ')}")
    return problems, der


def colons(digits):
    return ":".join(digits[i:i + 2] for i in range(0, len(digits), 2))


def digest(certificate):
    return hashlib.sha256(certificate.dump()).hexdigest().upper()


def present(value):
    """Whether an optional field is in the DER at all (an empty set is)."""
    return not isinstance(value, core.Void)


def signer_certificate(signed, signer):
    """The certificate in a SignedData that a signer info names, or None."""
    identifier = signer["sid"]
    for choice in signed["certificates"] if present(signed["certificates"]) else []:
        if choice.name != "certificate":
            continue
        certificate = choice.chosen
        if identifier.name == "issuer_and_serial_number":
            named = identifier.chosen
            if (certificate.issuer == named["issuer"]
                    and certificate.serial_number == named["serial_number"].native):
                return certificate
        elif certificate.key_identifier == identifier.chosen.native:
            return certificate
    return None


def authorities(path, option):
    """The certificates of a PEM file, by their SHA-256 fingerprints."""
    try:
        found = [x509.Certificate.load(body) for kind, _, body in
                 pem.unarmor(open(path, "rb").read(), multiple=True) if kind == "CERTIFICATE"]
        found = {digest(certificate): certificate for certificate in found}
    except ValueError as error:
        raise CannotCheck(f"{option} {path} holds no PEM certificate that can be read: {error}")
    if not found:
        raise CannotCheck(f"{option} {path} holds no PEM certificate")
    return found


def chain(start, pool, anchors):
    """The certificates from start up to one whose fingerprint anchors holds,
    each the issuer of the one before, taken from pool (a list), then from
    anchors; and, when it never reaches anchors, where it ends (None when it
    does)."""
    path = [start]
    while digest(path[-1]) not in anchors:
        certificate = path[-1]
        issuers = [c for c in pool + list(anchors.values())
                   if c.subject == certificate.issuer and all(c is not p for p in path)]
        # Of two of one name, the authority's own, then the one of the key
        # the certificate names; whichever is taken, the other is left over.
        issuers.sort(key=lambda c: (digest(c) not in anchors,
                                    c.key_identifier != certificate.authority_key_identifier))
        if not issuers and certificate.issuer == certificate.subject:
            return path, f"ends at {certificate.subject.human_friendly}, which issued itself"
        if not issuers:
            return path, f"breaks off: no certificate of {certificate.issuer.human_friendly}"
        path.append(issuers[0])
    return path, None


def certificate_problems(der, at, signed, where, chains):
    """What in a SignedData's certificates is not the chains it must hold:
    chains is [(the certificate a chain starts from, whose it is, the
    authorities' certificates it must reach, their option, whether the last
    one must be in the SignedData too)]. No revocation data."""
    pool = [choice for choice in signed["certificates"]] if present(signed["certificates"]) else []
    certificates = [choice.chosen for choice in pool if choice.name == "certificate"]
    problems, kept = [], []
    for start, whose, anchors, option, whole in chains:
        path, missing = chain(start, certificates, anchors)
        if missing is not None:
            problems.append(f"signature: the chain from {whose} certificate in {where} "
                            f"never reaches {option}: it {missing}")
        elif whole and all(path[-1] is not c for c in certificates):
            problems.append(f"signature: the certificate of {path[-1].subject.human_friendly} "
                            f"({option}) is missing from {where}, which must hold {whose} "
                            f"certificate and its chain to {option}")
        kept += path
    for choice in pool:
        if choice.name != "certificate":
            what = f"a {choice.name.replace('_', ' ')}, not a certificate"
        elif any(choice.chosen is c for c in kept):
            continue
        else:
            what = (f"a certificate of {choice.chosen.subject.human_friendly}, issued by "
                    f"{choice.chosen.issuer.human_friendly}")
        problems.append(f"signature: {what}, {len(choice.dump())} bytes at "
                        f"{at + der.find(choice.dump()):#x}, in {where}: none but the chain "
                        f"from {chains[0][1]} certificate to {chains[0][3]} may be there")
    if present(signed["crls"]):
        problems.append(f"signature: revocation data ({len(signed['crls'])} entries, "
                        f"{len(signed['crls'].dump())} bytes at "
                        f"{at + der.find(signed['crls'].dump()):#x}) in {where}: none may be "
                        "there")
    return problems


def set_problems(der, at, signer, who):
    """The empty sets among a signer info's attributes: an empty set of
    attributes, or an attribute of no value."""
    problems, start = [], at + der.find(signer.dump())
    offset = start + len(signer.dump()) - len(signer.contents)
    for name in signer:
        field = signer[name]
        kind = {"signed_attrs": "authenticated", "unsigned_attrs": "unauthenticated"}.get(name)
        if kind and present(field):
            if len(field) == 0:
                problems.append(f"signature: an empty set of {kind} attributes in {who}'s "
                                f"signer info, at {offset:#x}")
            for attribute in field:
                if len(attribute["values"]) == 0:
                    problems.append(f"signature: an empty set of values of the {kind} "
                                    f"attribute {attribute['type'].dotted} in {who}'s, "
                                    f"{len(attribute.dump())} bytes at "
                                    f"{at + der.find(attribute.dump()):#x}")
        offset += len(field.dump())
    return problems


def token_problems(der, at, token, tsa):
    """What in an RFC 3161 time stamp's own SignedData is more than its
    signer and the signer's certificate with its chain toward tsa (the
    authorities --tsa-ca names): no other certificate, no revocation data,
    no attribute of the time-stamp server's but signed ones."""
    if token["content_type"].native != "signed_data":
        return [f"signature: the time stamp holds a {token['content_type'].dotted}, "
                "not a SignedData"]
    signed = token["content"]
    signers = signed["signer_infos"]
    if len(signers) != 1:
        return [f"signature: {len(signers)} signers in the time stamp, not one"]
    signer = signers[0]
    certificate = signer_certificate(signed, signer)
    if certificate is None:
        return ["signature: the time-stamp server's certificate is not in the time stamp"]
    problems = certificate_problems(der, at, signed, "the time stamp", [
        (certificate, "the time-stamp server's", tsa, "--tsa-ca", False)])
    problems += set_problems(der, at, signer, "the time-stamp server")
    for attribute in signer["unsigned_attrs"] if present(signer["unsigned_attrs"]) else []:
        problems.append(f"signature: an unauthenticated attribute {attribute['type'].dotted} "
                        f"in the time-stamp server's, {len(attribute.dump())} bytes at "
                        f"{at + der.find(attribute.dump()):#x}: none may be there")
    return problems


def attribute_problems(der, at, signed, signer, who, tsa):
    """What among a signer's unauthenticated attributes is not one time
    stamp from the authority tsa holds (None: --tsa-ca not given, so none
    is taken): a nested signature, a blob, a second time stamp, a time stamp
    carrying more than its own; and the chains the time stamps add to the
    SignedData's certificates."""
    problems, stamps, chains = [], 0, []
    attributes = signer["unsigned_attrs"] if present(signer["unsigned_attrs"]) else []
    for attribute in attributes:
        kind, count = attribute["type"].dotted, len(attribute["values"])
        place = f"{len(attribute.dump())} bytes at {at + der.find(attribute.dump()):#x}"
        if kind == NESTED_SIGNATURE:
            problems.append(f"signature: a nested signature ({kind}, {count} of them) among "
                            f"{who}'s unauthenticated attributes, {place}")
        elif kind not in TIME_STAMPS:
            problems.append(f"signature: an unauthenticated attribute {kind} in {who}'s, "
                            f"{place}: none but a time stamp may be there")
        elif tsa is None:
            problems.append(f"signature: a time stamp ({TIME_STAMPS[kind]}, {kind}) among "
                            f"{who}'s unauthenticated attributes, {place}, and no --tsa-ca "
                            "names the authority it must come from")
        else:
            stamps += count
            if stamps > 1:
                problems.append(f"signature: a second time stamp ({TIME_STAMPS[kind]}, {kind}) "
                                f"among {who}'s unauthenticated attributes, {place}")
            for value in attribute["values"]:
                if kind == RFC3161_TIME_STAMP:
                    problems += token_problems(der, at, value, tsa)
                    continue
                # A countersignature's certificates are the SignedData's own.
                countersigner = signer_certificate(signed, value)
                problems += set_problems(der, at, value, "the countersigner")
                if countersigner is None:
                    problems.append("signature: the countersigner's certificate is not in the "
                                    f"SignedData at {at:#x}")
                else:
                    chains.append((countersigner, "the countersigner's", tsa, "--tsa-ca", True))
    return problems, chains


def certificate_sets(info):
    """The certificate sets of a signature's SignedData and of its RFC 3161
    time stamps' own."""
    signed = info["content"]
    sets = [signed["certificates"]]
    for signer in signed["signer_infos"]:
        for attribute in signer["unsigned_attrs"] if present(signer["unsigned_attrs"]) else []:
            if attribute["type"].dotted == RFC3161_TIME_STAMP:
                sets += [value["content"]["certificates"] for value in attribute["values"]
                         if value["content_type"].native == "signed_data"]
    return [certificates for certificates in sets if present(certificates)]


def in_set_order(der, info):
    """The DER signature with each certificate set's certificates in the
    order DER sorts them, the rest as it was. Signing tools write the chain
    in their own order (Debian 12's osslsigncode the signer's first, later
    ones sorted); no byte the order moves is signed, and each set must hold
    exactly its chain, so the order hides nothing."""
    for certificates in certificate_sets(info):
        contents = certificates.contents
        start = der.find(contents)
        ordered = b"".join(sorted(certificate.dump() for certificate in certificates))
        der = der[:start] + ordered + der[start + len(contents):]
    return der


def encoding_problems(der, at):
    """Whether the DER signature is its own re-encoding: BER, a length
    longer than it needs, a set out of order and the like make another.
    Only the order of the certificates is the signing tool's own."""
    der = in_set_order(der, cms.ContentInfo.load(der))
    again = cms.ContentInfo.load(der).dump(force=True)
    if again == der:
        return []
    first = next((i for i, (a, b) in enumerate(zip(der, again)) if a != b),
                 min(len(der), len(again)))
    return [f"signature: the signature, {len(der)} bytes at {at:#x}, is not canonical DER: "
            f"from {at + first:#x} its bytes are {der[first:first + 6].hex(' ')}, "
            f"re-encoded {again[first:first + 6].hex(' ')} ({len(again)} bytes)"]


def structure_problems(der, at, pinned, ca, tsa):
    """What in the DER signature at file offset at is not one SignedData,
    canonical DER, of one signer whose certificate has the pinned
    fingerprint, holding that certificate and its chain to ca and no other,
    no revocation data, no empty set of attributes and no unauthenticated
    attribute but a time stamp from tsa (None: no time stamp)."""
    try:
        info = cms.ContentInfo.load(der, strict=True)
        if info["content_type"].native != "signed_data":
            return [f"signature: at {at:#x} a {info['content_type'].dotted}, not a SignedData"]
        problems = encoding_problems(der, at)
        signed = info["content"]
        signers = signed["signer_infos"]
        if len(signers) != 1:
            problems.append(f"signature: {len(signers)} signers in the SignedData at {at:#x}, "
                            "not one")
        chains = []
        for number, signer in enumerate(signers):
            who = "the signer" if len(signers) == 1 else f"signer {number + 1}"
            certificate = signer_certificate(signed, signer)
            if certificate is None:
                problems.append(f"signature: {who}'s certificate is not in the SignedData "
                                f"at {at:#x}")
            else:
                found = digest(certificate)
                name = certificate.subject.human_friendly
                if found != pinned:
                    problems.append(f"signature: {who} is {name}, whose certificate's SHA-256 "
                                    f"fingerprint is {colons(found)}, not {colons(pinned)} "
                                    "(--signer)")
                else:
                    print(f"check: signed by {name}, the certificate --signer names")
                chains.append((certificate, f"{who}'s", ca, "--ca", True))
            problems += set_problems(der, at, signer, who)
            found, stamped = attribute_problems(der, at, signed, signer, who, tsa)
            problems += found
            chains += stamped
        if chains:
            problems += certificate_problems(der, at, signed, f"the SignedData at {at:#x}", chains)
        return problems
    except (ValueError, TypeError, KeyError) as error:
        return [f"signature: the SignedData at {at:#x} cannot be read: {error}"]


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
    its time stamp, if it has one, checked against tsa_ca (None: the time
    stamp is not verified, the structure's check refuses it); none when
    both verify."""
    verified = osslsigncode("verify", "-CAfile", ca, *(["-TSA-CAfile", tsa_ca] if tsa_ca else []),
                            "-in", path)
    if verified.returncode == 0 and "Signature verification: ok" in verified.stdout:
        print(f"check: signature verified against {ca}: signed by "
              f"{field(verified.stdout, 'Subject')}, issued by {field(verified.stdout, 'Issuer')}")
        # osslsigncode counts a signature whose time stamp fails as verified.
        stamp = field(verified.stdout, "Timestamp Server Signature verification")
        if stamp is None:
            print("check: no time stamp")
        elif tsa_ca is None:
            print("check: a time stamp, not verified: no --tsa-ca names its authority")
        elif stamp != "ok":
            return [f"signature: its time stamp does not verify against {tsa_ca} (--tsa-ca)"]
        else:
            print(f"check: time stamp verified against {tsa_ca}")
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


def build_environment(work):
    """What the commit's build runs with: the caller's path and locale, a
    home and a temporary folder of its own, and nothing else: no signing
    password or other secret of the caller's reaches the build of whatever
    commit is checked, nor anything of a make that runs this one (its
    variables, its jobs)."""
    environment = {name: value for name, value in os.environ.items()
                   if name in BUILD_ENVIRONMENT or name.startswith("LC_")}
    environment.setdefault("PATH", os.defpath)
    for name, folder in (("HOME", "home"), ("TMPDIR", "tmp")):
        environment[name] = os.path.join(work, folder)
        os.mkdir(environment[name])
    return environment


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
    built = run(["make", "-C", clone, "release"], env=build_environment(work))
    if built.returncode != 0:
        raise CannotCheck(f"make release of {commit} failed:\n{built.stdout}")
    print(f"check: built the release of {commit} in a clone under {work}")
    return open(os.path.join(clone, "dist", "OLMKill.exe"), "rb").read()


def missing_options(args):
    """What a signed file's check needs and the command line lacks."""
    return [what for what, given in (
        ("the certificate authority its signer's certificate must lead to (--ca CERT.pem)",
         args.ca),
        ("the SHA-256 fingerprint of its signer's certificate (--signer SHA256)", args.signer))
        if not given]


def check(args, work):
    # The one read of the shipped file: every step below reads this copy.
    copy = os.path.join(work, "shipped.exe")
    shutil.copyfile(args.shipped, copy)
    shipped = open(copy, "rb").read()
    table = pe_layout(shipped)[2]
    signed = table != (0, 0)
    missing = missing_options(args)
    if signed and missing:
        raise CannotCheck(f"{args.shipped} is signed: name " + " and ".join(missing))
    problems = []
    if not signed and (args.ca or args.signer):
        named = " and ".join(option for option, given in (("--ca", args.ca),
                                                          ("--signer", args.signer)) if given)
        problems.append(f"signature: {args.shipped} is not signed, and {named} name a signer")
    if signed:
        if cms is None:
            raise CannotCheck("python3-asn1crypto missing: scripts/setup.sh sign installs it "
                              "(check with /usr/bin/python3, Debian's)")
        ca = authorities(args.ca, "--ca")
        tsa = authorities(args.tsa_ca, "--tsa-ca") if args.tsa_ca else None
        found, der = entry_problems(shipped)
        problems += found
        if der is not None:
            problems += structure_problems(der, table[0] + 8, args.signer, ca, tsa)
        problems += signature_problems(copy, args.ca, args.tsa_ca)
    compared = without_signature(copy, work) if signed else shipped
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


def fingerprint(text):
    """A SHA-256 fingerprint as 64 upper-case hex digits; openssl's line
    ("sha256 Fingerprint=AB:CD:...") or its digits, colons optional."""
    digits = text.rpartition("=")[2].replace(":", "").strip().upper()
    if not re.fullmatch("[0-9A-F]{64}", digits):
        raise argparse.ArgumentTypeError(
            f"{text!r} is no SHA-256 fingerprint: 64 hex digits, colons optional, as "
            "openssl x509 -noout -fingerprint -sha256 -in CERT.pem prints it")
    return digits


def main():
    parser = argparse.ArgumentParser(description="Checks a shipped file against its commit.")
    parser.add_argument("shipped")
    parser.add_argument("commit")
    parser.add_argument("--ca", help="the certificate authority (PEM) a signature must lead to")
    parser.add_argument("--signer", type=fingerprint, help="the SHA-256 fingerprint of the "
                        "signer's certificate (colons and letter case optional)")
    parser.add_argument("--tsa-ca", help="the certificate authority (PEM) a time stamp must "
                        "lead to; without it a time stamp is refused")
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
