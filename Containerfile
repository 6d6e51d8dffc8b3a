# The Corvanel NTRIP caster on an empty image: one static binary, a CA
# bundle for https:// upstreams, a user, and nothing else. Docker and podman
# both read this file:
#   podman build -t corvanel .        (or: docker build -t corvanel .)
# Running it, the config, secrets and networking: docs/guide/container.md.

# The build: Debian 12's compiler and libraries, every one linked from its
# archive. libsystemd has none, so the image has no readiness notification
# (nothing in a container waits for one).
FROM docker.io/library/debian:bookworm-slim AS build
RUN apt-get update \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      g++ make cmake libcli11-dev libtomlplusplus-dev \
      libssl-dev libcrypt-dev liburing-dev ca-certificates \
 && rm -rf /var/lib/apt/lists/*
COPY . /src
WORKDIR /src
RUN cmake --preset container \
 && cmake --build --preset container \
 && build/container-caster/corvanel --version
# What the empty image holds besides the binary: its user, the folders it
# owns and the CA bundle.
RUN mkdir -p /image/etc/corvanel /image/var/lib/corvanel /image/etc/ssl/certs /image/usr/bin \
 && printf 'corvanel:x:10001:10001:Corvanel NTRIP caster:/var/lib/corvanel:/nonexistent\n' >/image/etc/passwd \
 && printf 'corvanel:x:10001:\n' >/image/etc/group \
 && cp /etc/ssl/certs/ca-certificates.crt /image/etc/ssl/certs/ \
 && cp packaging/container/corvanel.conf /image/etc/corvanel/ \
 && cp build/container-caster/corvanel /image/usr/bin/ \
 && chown 10001:10001 /image/var/lib/corvanel \
 && chmod 0750 /image/var/lib/corvanel

FROM scratch
COPY --from=build /image/ /
# OpenSSL's default folder is Debian's /usr/lib/ssl, which is not here.
ENV SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt
USER 10001:10001
# Recordings and anything else the caster writes.
VOLUME /var/lib/corvanel
WORKDIR /var/lib/corvanel
# Sources, rovers, rovers over TLS.
EXPOSE 1102/tcp 1103/tcp 2102/tcp
# SIGTERM (docker stop) ends it with its stopped line and status 0; SIGHUP
# (docker kill --signal HUP) reloads the config and the files it names.
STOPSIGNAL SIGTERM
ENTRYPOINT ["/usr/bin/corvanel"]
CMD ["--config", "/etc/corvanel/corvanel.conf"]
