module vq-node-adm/tools/template-oracle

go 1.19
